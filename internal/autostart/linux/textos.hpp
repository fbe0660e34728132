#pragma once
// The start-with-the-system setting, as a Linux desktop names it: the agent
// starts with the user's graphical session (an XDG autostart entry).
// The tray's checkbox and the settings page show the same words.

#include <string_view>

namespace zunaro::autostart::textos {

inline constexpr std::string_view kRotulo = "Iniciar com a sessão";
inline constexpr std::string_view kAjuda = "Abre o agente automaticamente ao entrar na sessão";

}  // namespace zunaro::autostart::textos
