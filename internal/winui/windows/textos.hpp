#pragma once
// The texts and programs of the Windows desktop.

#include <string_view>

namespace zunaro::winui {

// The windows are Microsoft Edge's (app mode), so the box names it.
inline constexpr std::string_view kFalhaCriarJanela =
    "Não foi possível abrir esta janela.\nVerifique se o Microsoft Edge está instalado.";

// How a web address and a folder are handed to the desktop: the program,
// then the arguments that go before the address or the folder.
inline constexpr std::string_view kComandoAbrirURL[] = {"rundll32", "url.dll,FileProtocolHandler"};
inline constexpr std::string_view kComandoAbrirPasta[] = {"explorer.exe"};

}  // namespace zunaro::winui
