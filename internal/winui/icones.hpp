#pragma once
// The agent's icons as PNG bytes, built into the executable: the tray layer
// takes them as they are. Each image is square; ask for the size wanted on
// screen and get the smallest rendered size at least that big (the largest
// one when none is).

#include <cstdint>
#include <span>
#include <vector>

namespace zunaro::winui {

enum class Icone { Aplicacao, Status, Configuracoes, Logs, Ajuda, Sobre, Site, Sair };

using Png = std::span<const unsigned char>;

Png IconePng(Icone icone, unsigned tamanho);
// The sizes rendered for `icone`, ascending.
std::vector<unsigned> TamanhosIcone(Icone icone);

// One accessor per role. The notification area shows the application icon.
inline Png IconeBandeja(unsigned tamanho = 64) {
  return IconePng(Icone::Aplicacao, tamanho);
}
inline Png IconeAplicacao(unsigned tamanho = 256) {
  return IconePng(Icone::Aplicacao, tamanho);
}
inline Png IconeStatus(unsigned tamanho = 16) {
  return IconePng(Icone::Status, tamanho);
}
inline Png IconeConfiguracoes(unsigned tamanho = 16) {
  return IconePng(Icone::Configuracoes, tamanho);
}
inline Png IconeLogs(unsigned tamanho = 16) {
  return IconePng(Icone::Logs, tamanho);
}
inline Png IconeAjuda(unsigned tamanho = 16) {
  return IconePng(Icone::Ajuda, tamanho);
}
inline Png IconeSobre(unsigned tamanho = 16) {
  return IconePng(Icone::Sobre, tamanho);
}
inline Png IconeSite(unsigned tamanho = 16) {
  return IconePng(Icone::Site, tamanho);
}
inline Png IconeSair(unsigned tamanho = 16) {
  return IconePng(Icone::Sair, tamanho);
}

}  // namespace zunaro::winui
