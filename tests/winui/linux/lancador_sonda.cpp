// Starts the window helper the way the agent does (LancadorDoSistema, which
// finds it from this program's own path) and exits with the helper's status,
// so a test can copy this program into an installed layout and see which
// helper runs.
#include <cstdio>

#include "winui/janelas.hpp"

int main() {
  auto processo = zunaro::winui::LancadorDoSistema()->Lancar({.chave = "sonda",
                                                              .titulo = "sonda",
                                                              .endereco = "http://127.0.0.1:1/",
                                                              .largura = 1,
                                                              .altura = 1});
  if (!processo) {
    std::fprintf(stderr, "%s\n", processo.error().Mensagem().c_str());
    return 100;
  }
  return (*processo)->Aguardar();
}
