/*
 * Turns start at logon on or off through one text value in a registry key under HKEY_CURRENT_USER.
 * The functions taking Locais do the work, and those without arguments pass them the real key,
 * value name and executable. Registry calls return their status directly, so errors are built from
 * that return value, and Chave closes each key on leaving the function. EstaHabilitado relies on
 * ValorRegistrado, which folds its failures into an absent value.
 */
#include "autostart/windows/autostart.hpp"

#include <windows.h>

#include <vector>

#include "erro/windows/win32.hpp"

namespace zunaro::autostart {

namespace fs = std::filesystem;

namespace {

Resultado<fs::path> executavelEmExecucao() {
  // The path may be longer than MAX_PATH; the buffer grows until it fits.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Falha(win32::UltimoErro("GetModuleFileNameW"));
    // A result equal to the buffer size means the path was cut, so only a smaller n is accepted.
    if (n < buf.size()) return fs::path(std::wstring(buf.data(), n));
    // The size doubles from 260 up to 33280, the first one past this limit; that buffer is still
    // tried once before giving up.
    if (buf.size() >= 32768) return Falha(win32::DoSistema(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

// Closes a registry key on every way out.
class Chave {
 public:
  Chave() = default;
  Chave(const Chave&) = delete;
  Chave& operator=(const Chave&) = delete;
  ~Chave() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  // Lets &chave be passed as the output parameter of an open call. Use it for one open per object:
  // a second would overwrite the handle without closing the first.
  HKEY* operator&() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Text of a REG_SZ or REG_EXPAND_SZ value without its terminating NULs.
std::optional<std::wstring> lerTexto(HKEY chave, const std::wstring& nome) {
  DWORD tipo = 0, tamanho = 0;
  // The first query fetches only type and size, so that other types are refused before anything is
  // allocated.
  if (RegQueryValueExW(chave, nome.c_str(), nullptr, &tipo, nullptr, &tamanho) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (tipo != REG_SZ && tipo != REG_EXPAND_SZ) return std::nullopt;
  // The size is in bytes and need not include a terminator; the extra character leaves room beyond
  // what was reported.
  std::wstring texto(tamanho / sizeof(wchar_t) + 1, L'\0');
  DWORD lido = static_cast<DWORD>(texto.size() * sizeof(wchar_t));
  // The value may change between the two queries, so the type is checked again, and a text that no
  // longer fits makes this call fail.
  if (RegQueryValueExW(chave, nome.c_str(), nullptr, &tipo, reinterpret_cast<BYTE*>(texto.data()),
                       &lido) != ERROR_SUCCESS ||
      (tipo != REG_SZ && tipo != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // lido now holds the bytes really read: "ab" stored with its NUL is 6 bytes, so 3 characters
  // remain and the loop below drops the NUL, leaving 2.
  texto.resize(lido / sizeof(wchar_t));
  while (!texto.empty() && texto.back() == L'\0') texto.pop_back();
  return texto;
}

}  // namespace

Locais LocaisDoSistema() {
  return Locais{executavelEmExecucao, std::string(kChaveRun), std::string(kNomeValor)};
}

Status Habilitar(const Locais& locais) {
  auto programa = locais.executavel();
  if (!programa) return Falha(Envolver("localizar caminho do executável", programa.error()));
  Chave chave;
  // Creates the key when it is missing and opens it otherwise, asking only for the right to set
  // values.
  const LSTATUS aberta = RegCreateKeyExW(HKEY_CURRENT_USER, win32::Largo(locais.chave).c_str(), 0,
                                         nullptr, 0, KEY_SET_VALUE, nullptr, &chave, nullptr);
  if (aberta != ERROR_SUCCESS) {
    return Falha(Envolver("abrir chave de inicialização automática", win32::DoSistema(aberta)));
  }
  const std::wstring texto = L"\"" + programa->native() + L"\"";
  const LSTATUS escrita = RegSetValueExW(
      chave.get(), win32::Largo(locais.valor).c_str(), 0, REG_SZ,
      reinterpret_cast<const BYTE*>(texto.c_str()),
      static_cast<DWORD>((texto.size() + 1) * sizeof(wchar_t)));  // with its terminating NUL
  if (escrita != ERROR_SUCCESS) return Falha(win32::DoSistema(escrita));
  return {};
}

Status Desabilitar(const Locais& locais) {
  Chave chave;
  const LSTATUS aberta = RegOpenKeyExW(HKEY_CURRENT_USER, win32::Largo(locais.chave).c_str(), 0,
                                       KEY_SET_VALUE, &chave);
  // Without the key there can be no value in it, so the removal is already done; the same holds
  // below when only the value is missing.
  if (aberta == ERROR_FILE_NOT_FOUND) return {};
  if (aberta != ERROR_SUCCESS) {
    return Falha(Envolver("abrir chave de inicialização automática", win32::DoSistema(aberta)));
  }
  const LSTATUS removida = RegDeleteValueW(chave.get(), win32::Largo(locais.valor).c_str());
  if (removida != ERROR_SUCCESS && removida != ERROR_FILE_NOT_FOUND) {
    return Falha(
        Envolver("remover entrada de inicialização automática", win32::DoSistema(removida)));
  }
  return {};
}

std::optional<std::string> ValorRegistrado(const Locais& locais) {
  Chave chave;
  // Any failure to open, not just a missing key, is reported as no value.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::Largo(locais.chave).c_str(), 0, KEY_QUERY_VALUE,
                    &chave) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  auto texto = lerTexto(chave.get(), win32::Largo(locais.valor));
  if (!texto) return std::nullopt;
  return win32::Utf8(*texto);
}

bool EstaHabilitado(const Locais& locais) {
  auto texto = ValorRegistrado(locais);
  return texto && !texto->empty();
}

Status Habilitar() {
  return Habilitar(LocaisDoSistema());
}
Status Desabilitar() {
  return Desabilitar(LocaisDoSistema());
}
bool EstaHabilitado() {
  return EstaHabilitado(LocaisDoSistema());
}

}  // namespace zunaro::autostart
