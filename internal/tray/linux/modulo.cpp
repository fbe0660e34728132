// The entry of the desktop module (see winui/linux/tela.hpp): its one
// exported symbol hands the agent the table of what the module offers.

#include <string_view>

#include "tray/linux/bandeja.hpp"
#include "winui/linux/caixa.hpp"
#include "winui/linux/tela.hpp"

namespace {

using zunaro::winui::tela::Interface;

constexpr Interface kInterface{
    zunaro::winui::tela::kVersaoInterface, sizeof(Interface),
    &zunaro::tray::CriarCamadaGtk,         &zunaro::winui::caixa::Mostrar,
    &zunaro::winui::caixa::LacoIniciado,   &zunaro::winui::caixa::LacoEncerrado,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const Interface* zunaro_tela_interface() {
  return &kInterface;
}
