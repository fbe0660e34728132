#pragma once
// The GTK side of winui's message boxes, built into the desktop module only
// (see tela.hpp); the agent reaches it through the module's table.

#include <string_view>

namespace zunaro::winui::caixa {

// winui::MostrarMensagem, LacoDaInterfaceIniciado and LacoDaInterfaceEncerrado
// where a display exists.
void Mostrar(std::string_view titulo, std::string_view texto);
void LacoIniciado();
void LacoEncerrado();

}  // namespace zunaro::winui::caixa
