/*
 * Carries out the log's file operations with POSIX calls and turns failures into errors built from
 * errno. The log opens a descriptor here, asks its size, appends to it and, to rotate, closes it
 * before renaming. The object keeps no state, so the caller owns the descriptor and must close it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "logger/logger.hpp"

namespace zunaro::logger {

namespace {

class SistemaLinux final : public Sistema {
 public:
  Resultado<Descritor> Abrir(const fs::path& caminho) override {
    int fd = -1;
    do {
      // O_APPEND puts each write at the file's current end, even after a truncation; O_CLOEXEC
      // keeps the descriptor out of programs this process executes.
      fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Falha(Erro::DoErrno(errno, "abrir " + caminho.string()));
    return Descritor{fd};
  }

  Resultado<std::uint64_t> Tamanho(Descritor arquivo) override {
    struct stat info {};
    if (::fstat(static_cast<int>(arquivo), &info) != 0) {
      return Falha(Erro::DoErrno(errno, "consultar tamanho do log"));
    }
    return static_cast<std::uint64_t>(info.st_size);
  }

  Status Escrever(Descritor arquivo, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(static_cast<int>(arquivo), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Falha(Erro::DoErrno(errno, "escrever no log"));
      }
      // A write may take only part: if 60 of 100 bytes went out, the next pass sends the other 40.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void Fechar(Descritor arquivo) override { ::close(static_cast<int>(arquivo)); }

  Status Renomear(const fs::path& de, const fs::path& para) override {
    // A missing `de` fails with ENOENT, which rotation ignores.
    if (::rename(de.c_str(), para.c_str()) != 0) {
      return Falha(Erro::DoErrno(errno, "renomear " + de.string()));
    }
    return {};
  }
};

}  // namespace

Sistema& SistemaDoSO() {
  // Never destroyed: the writer thread may still be writing while the
  // process exits.
  static Sistema* const sistema = new SistemaLinux();
  return *sistema;
}

}  // namespace zunaro::logger
