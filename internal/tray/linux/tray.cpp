// The tray layer on Linux comes from the desktop module (see
// winui/linux/tela.hpp), opened only when the session has a display: a
// headless agent never loads the toolkit.

#include <functional>
#include <string>
#include <utility>

#include "tray/camada.hpp"
#include "winui/linux/tela.hpp"

namespace zunaro::tray {

Resultado<Camada*> CamadaDoSistema(std::function<void()> lacoIniciado,
                                   std::function<void()> lacoEncerrado) {
  if (!winui::tela::HaTela()) return Falha(std::string("sem sessão gráfica"));
  auto modulo = winui::tela::Modulo();
  if (!modulo) return Falha(modulo.error());
  std::string erro;
  Camada* camada = (*modulo)->criarBandeja(std::move(lacoIniciado), std::move(lacoEncerrado), erro);
  if (!camada) return Falha(std::move(erro));
  return camada;
}

}  // namespace zunaro::tray
