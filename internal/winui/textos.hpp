#pragma once
// The texts and programs that differ between the desktops the agent runs on
// live in each platform's folder; what they share is here.

#include <string_view>

#if defined(_WIN32)
#include "winui/windows/textos.hpp"
#else
#include "winui/linux/textos.hpp"
#endif

namespace zunaro::winui {

// The helper could not even be started (missing or unreadable executable).
inline constexpr std::string_view kFalhaIniciarJanela = "Não foi possível abrir esta janela:\n";

}  // namespace zunaro::winui
