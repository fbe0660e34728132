// Message boxes on Linux: shown by the desktop module where a display exists
// (see tela.hpp), else written to standard error, so that a headless agent
// never loads the toolkit for them.

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "winui/linux/tela.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {

void LacoDaInterfaceIniciado() {
  if (const tela::Interface* m = tela::ModuloAberto()) m->lacoIniciado();
}

void LacoDaInterfaceEncerrado() {
  if (const tela::Interface* m = tela::ModuloAberto()) m->lacoEncerrado();
}

void MostrarMensagem(std::string_view titulo, std::string_view texto) {
  if (tela::HaTela()) {
    if (auto m = tela::Modulo()) {
      (*m)->mostrarMensagem(titulo, texto);
      return;
    }
  }
  // What the box would have said; a NUL ends the text, as it would the box's.
  fmt::print(stderr, "{}: {}\n", titulo.substr(0, titulo.find('\0')),
             texto.find('\0') == std::string_view::npos ? texto : std::string_view());
  std::fflush(stderr);
}

}  // namespace zunaro::winui
