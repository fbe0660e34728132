#pragma once
// The GTK tray layer, built into the desktop module only (see
// winui/linux/tela.hpp); the agent reaches it through CamadaDoSistema.

#include <functional>
#include <string>

#include "tray/camada.hpp"

namespace zunaro::tray {

// Opens the display and makes the layer (an Ayatana AppIndicator with a
// GtkMenu); null with `erro` filled when the display cannot be opened.
Camada* CriarCamadaGtk(std::function<void()> lacoIniciado, std::function<void()> lacoEncerrado,
                       std::string& erro);

}  // namespace zunaro::tray
