#pragma once
// The texts and programs of a Linux desktop.

#include <string_view>

namespace zunaro::winui {

inline constexpr std::string_view kFalhaCriarJanela =
    "Não foi possível abrir esta janela.\nVerifique se o WebKitGTK (libwebkit2gtk-4.1) está "
    "instalado.";

// How a web address and a folder are handed to the desktop: the program,
// then the arguments that go before the address or the folder. Here the
// desktop's default handler serves both.
inline constexpr std::string_view kComandoAbrirURL[] = {"xdg-open"};
inline constexpr std::string_view kComandoAbrirPasta[] = {"xdg-open"};

}  // namespace zunaro::winui
