#pragma once
// Start with Windows, the per-user way: the value "ZunaroPontoAgente" under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, of type
// REG_SZ, holding the full path of the running executable in double quotes
// (Explorer runs it at logon; the quotes keep a path with spaces whole).
// EstaHabilitado is true when the value exists as a non-empty text value
// (REG_SZ or REG_EXPAND_SZ); where it points is not checked.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "autostart/autostart.hpp"

namespace zunaro::autostart {

inline constexpr std::string_view kChaveRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kNomeValor = "ZunaroPontoAgente";

// What is registered and where. Habilitar, Desabilitar and EstaHabilitado
// without arguments use LocaisDoSistema(); tests give their own key, so they
// never touch the user's real Run key.
struct Locais {
  // Full path of the running executable.
  std::function<Resultado<std::filesystem::path>()> executavel;
  // Key under HKEY_CURRENT_USER and value name, UTF-8.
  std::string chave{kChaveRun};
  std::string valor{kNomeValor};
};
Locais LocaisDoSistema();
Status Habilitar(const Locais& locais);
Status Desabilitar(const Locais& locais);
bool EstaHabilitado(const Locais& locais);

// The value's text as stored (UTF-8), or nothing when it is missing or not a
// text value.
std::optional<std::string> ValorRegistrado(const Locais& locais);

}  // namespace zunaro::autostart
