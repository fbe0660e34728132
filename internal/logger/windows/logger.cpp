// The log file through Win32 handles: opened for appending only, so every
// write lands at the end even if somebody else appends too; readable and
// even renamable by others while open (FILE_SHARE_DELETE), so a user can
// open it in an editor and the rotation still moves it; created owner only.
#include <windows.h>

#include "arquivo/arquivo.hpp"
#include "arquivo/windows/privado.hpp"
#include "erro/windows/win32.hpp"
#include "logger/logger.hpp"

namespace zunaro::logger {

namespace {

HANDLE alca(Descritor d) {
  return reinterpret_cast<HANDLE>(d);
}

class SistemaWindows final : public Sistema {
 public:
  Resultado<Descritor> Abrir(const fs::path& caminho) override {
    auto atributos = arquivo::privado::Atributos(arquivo::privado::Tipo::Arquivo);
    if (!atributos) {
      return Falha(Envolver("abrir " + arquivo::TextoUtf8(caminho), atributos.error()));
    }
    // FILE_READ_ATTRIBUTES: GetFileSizeEx needs it for the rotation's size
    // check; appending alone would leave the log growing without end.
    HANDLE h = CreateFileW(caminho.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, *atributos,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return Falha(win32::UltimoErro("abrir " + arquivo::TextoUtf8(caminho)));
    }
    return reinterpret_cast<Descritor>(h);
  }

  Resultado<std::uint64_t> Tamanho(Descritor arquivo) override {
    LARGE_INTEGER tamanho{};
    if (!GetFileSizeEx(alca(arquivo), &tamanho)) {
      return Falha(win32::UltimoErro("consultar tamanho do log"));
    }
    return static_cast<std::uint64_t>(tamanho.QuadPart);
  }

  Status Escrever(Descritor arquivo, std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD escritos = 0;
      const DWORD pedido =
          static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
      if (!WriteFile(alca(arquivo), bytes.data(), pedido, &escritos, nullptr)) {
        return Falha(win32::UltimoErro("escrever no log"));
      }
      if (escritos == 0) return Falha(win32::DoSistema(ERROR_WRITE_FAULT, "escrever no log"));
      bytes.remove_prefix(escritos);
    }
    return {};
  }

  void Fechar(Descritor arquivo) override { CloseHandle(alca(arquivo)); }

  Status Renomear(const fs::path& de, const fs::path& para) override {
    if (!MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return Falha(win32::UltimoErro("renomear " + arquivo::TextoUtf8(de)));
    }
    return {};
  }
};

}  // namespace

Sistema& SistemaDoSO() {
  // Never destroyed: the writer thread may still be writing while the
  // process exits.
  static Sistema* const sistema = new SistemaWindows();
  return *sistema;
}

}  // namespace zunaro::logger
