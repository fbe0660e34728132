#pragma once
// The start-with-the-system entry, as a Linux desktop names it: the agent
// starts with the user's graphical session (an XDG autostart entry).

#include <string_view>

namespace zunaro::tray::textos {

inline constexpr std::string_view kAutostart = "Iniciar com a sessão";
inline constexpr std::string_view kAjudaAutostart =
    "Abre o agente automaticamente ao entrar na sessão";

}  // namespace zunaro::tray::textos
