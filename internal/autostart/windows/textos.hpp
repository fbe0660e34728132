#pragma once
// The start-with-the-system setting, as Windows names it (the per-user Run key).
// The tray's checkbox and the settings page show the same words.

#include <string_view>

namespace zunaro::autostart::textos {

inline constexpr std::string_view kRotulo = "Iniciar com o Windows";
inline constexpr std::string_view kAjuda = "Abre o agente automaticamente ao entrar no Windows";

}  // namespace zunaro::autostart::textos
