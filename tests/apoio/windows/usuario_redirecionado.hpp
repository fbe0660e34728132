#pragma once
// Windows tests: this process's HKEY_CURRENT_USER points, while the object
// lives, at a key of the test's own (RegOverridePredefKey), in which the
// user's roaming application-data folder is redirected to `appData`. The
// shell then names that folder as the user's, exactly as it does for a
// roaming profile on a server or a user named "João da Conceição". Other
// processes, and the real key, are untouched.

#include <windows.h>

#include <filesystem>
#include <string>

namespace zunaro::apoio {

class UsuarioRedirecionado {
 public:
  explicit UsuarioRedirecionado(const std::filesystem::path& appData) {
    raiz_ = L"Software\\ZunaroPontoAgente.Testes\\usuario" +
            std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetTickCount64());
    RegCreateKeyExW(HKEY_CURRENT_USER, raiz_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &chave_, nullptr);
    HKEY pastas = nullptr;
    RegCreateKeyExW(chave_,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                    0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &pastas, nullptr);
    const std::wstring valor = appData.native();
    RegSetValueExW(pastas, L"AppData", 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(valor.c_str()),
                   static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(pastas);
    ativo_ = RegOverridePredefKey(HKEY_CURRENT_USER, chave_) == ERROR_SUCCESS;
  }
  ~UsuarioRedirecionado() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(chave_);
    RegDeleteTreeW(HKEY_CURRENT_USER, raiz_.c_str());
  }
  UsuarioRedirecionado(const UsuarioRedirecionado&) = delete;
  UsuarioRedirecionado& operator=(const UsuarioRedirecionado&) = delete;

  bool Ativo() const { return ativo_; }

 private:
  HKEY chave_ = nullptr;
  std::wstring raiz_;
  bool ativo_ = false;
};

}  // namespace zunaro::apoio
