#pragma once
// The texts and programs that differ between the desktops the agent runs on.

#include <string_view>

namespace zunaro::winui {

#if defined(_WIN32)
inline constexpr std::string_view kFalhaCriarJanela =
    "Não foi possível abrir esta janela.\nVerifique se o WebView2 Runtime (Microsoft Edge "
    "WebView2) está instalado.";
#else
inline constexpr std::string_view kFalhaCriarJanela =
    "Não foi possível abrir esta janela.\nVerifique se o WebKitGTK (libwebkit2gtk-4.1) está "
    "instalado.";
// The desktop's default handler for addresses and folders alike.
inline constexpr std::string_view kProgramaAbrir = "xdg-open";
#endif

// The helper could not even be started (missing or unreadable executable).
inline constexpr std::string_view kFalhaIniciarJanela = "Não foi possível abrir esta janela:\n";

}  // namespace zunaro::winui
