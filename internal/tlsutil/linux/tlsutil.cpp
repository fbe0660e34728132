#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "tlsutil/tlsutil.hpp"

namespace zunaro::tlsutil::plataforma {

namespace {

Status criarUmaPasta(const std::filesystem::path& pasta) {
  if (::mkdir(pasta.c_str(), 0700) == 0) return {};
  const int erro = errno;
  struct stat info {};
  if (erro == EEXIST && ::stat(pasta.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Falha(Erro::DoErrno(ENOTDIR, fmt::format("criar pasta {}", pasta.string())));
  }
  return Falha(Erro::DoErrno(erro, fmt::format("criar pasta {}", pasta.string())));
}

}  // namespace

Status criarPastaPrivada(const std::filesystem::path& pasta) {
  struct stat info {};
  if (::stat(pasta.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Falha(Erro::DoErrno(ENOTDIR, fmt::format("criar pasta {}", pasta.string())));
  }
  std::filesystem::path parcial;
  for (const auto& parte : pasta) {
    parcial /= parte;
    if (parte.empty() || parte == parte.root_directory() || parte == parte.root_name()) continue;
    if (auto r = criarUmaPasta(parcial); !r) return r;
  }
  return {};
}

Status gravarArquivoPrivado(const std::filesystem::path& arquivo, std::string_view conteudo) {
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Falha(Erro::DoErrno(errno, fmt::format("abrir {}", arquivo.string())));
  // A file left by someone else with looser permissions would keep exposing
  // the private key after we rewrite it; the mode passed to open applies
  // only to a file it creates.
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return Falha(Erro::DoErrno(e, fmt::format("proteger {}", arquivo.string())));
  }
  Status resultado;
  while (!conteudo.empty()) {
    const ssize_t n = ::write(fd, conteudo.data(), conteudo.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      resultado = Falha(Erro::DoErrno(errno, fmt::format("gravar {}", arquivo.string())));
      break;
    }
    conteudo.remove_prefix(static_cast<std::size_t>(n));
  }
  // Whatever close reports, the caller reads the pair back from disk before
  // trusting it.
  ::close(fd);
  return resultado;
}

Resultado<std::string> lerArquivo(const std::filesystem::path& arquivo) {
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Falha(Erro::DoErrno(errno, fmt::format("abrir {}", arquivo.string())));
  std::string conteudo;
  char bloco[4096];
  for (;;) {
    const ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int erro = errno;
      ::close(fd);
      return Falha(Erro::DoErrno(erro, fmt::format("ler {}", arquivo.string())));
    }
    conteudo.append(bloco, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return conteudo;
}

Resultado<std::int64_t> doisAnosDepoisNoCalendarioLocal(std::int64_t segundos) {
  // localtime_r need not notice a changed TZ on its own.
  ::tzset();
  const std::time_t origem = static_cast<std::time_t>(segundos);
  std::tm data{};
  if (::localtime_r(&origem, &data) == nullptr) {
    return Falha(Erro::DoErrno(errno, "converter para o horário local"));
  }
  data.tm_year += 2;
  data.tm_isdst = -1;  // the offset two years on may differ (summer time)
  const std::time_t fim = std::mktime(&data);
  if (fim == static_cast<std::time_t>(-1)) {
    return Falha(Erro("data dois anos depois fora do alcance do calendário local"));
  }
  return static_cast<std::int64_t>(fim);
}

}  // namespace zunaro::tlsutil::plataforma
