#pragma once
// The start-with-the-system entry, as Windows names it (the per-user Run key).

#include <string_view>

namespace zunaro::tray::textos {

inline constexpr std::string_view kAutostart = "Iniciar com o Windows";
inline constexpr std::string_view kAjudaAutostart =
    "Abre o agente automaticamente ao entrar no Windows";

}  // namespace zunaro::tray::textos
