/*
 * Both lookups turn the icon into a name and scan the whole embedded table for it. One gathers the
 * sizes, the other keeps a single best image. The returned span points at the table's own bytes,
 * without copying.
 */
#include "winui/icones.hpp"

#include <algorithm>
#include <cstring>

#include "winui/icones_dados.hpp"

namespace zunaro::winui {

namespace {

const char* nomeDe(Icone icone) {
  switch (icone) {
    case Icone::Aplicacao:
      return "aplicacao";
    case Icone::Status:
      return "status";
    case Icone::Configuracoes:
      return "configuracoes";
    case Icone::Logs:
      return "logs";
    case Icone::Ajuda:
      return "ajuda";
    case Icone::Sobre:
      return "sobre";
    case Icone::Site:
      return "site";
    case Icone::Sair:
      return "sair";
  }
  return "";
}

}  // namespace

std::vector<unsigned> TamanhosIcone(Icone icone) {
  std::vector<unsigned> tamanhos;
  const char* nome = nomeDe(icone);
  for (std::size_t i = 0; i < dados::kNumImagens; ++i) {
    if (std::strcmp(dados::kImagens[i].nome, nome) == 0) {
      tamanhos.push_back(dados::kImagens[i].tamanho);
    }
  }
  // Table order is not relied on; repeated sizes would stay repeated.
  std::sort(tamanhos.begin(), tamanhos.end());
  return tamanhos;
}

Png IconePng(Icone icone, unsigned tamanho) {
  const char* nome = nomeDe(icone);
  const dados::ImagemEmbutida* melhor = nullptr;
  for (std::size_t i = 0; i < dados::kNumImagens; ++i) {
    const auto& img = dados::kImagens[i];
    if (std::strcmp(img.nome, nome) != 0) continue;
    if (!melhor) {
      melhor = &img;
      continue;
    }
    const bool cabe = img.tamanho >= tamanho;
    const bool melhorCabe = melhor->tamanho >= tamanho;
    // With sizes 16, 32, 24 in table order, asking for 20 moves from 16 to 32 to 24; asking for 64
    // stops at 32. Ties keep the earlier entry.
    if ((cabe && (!melhorCabe || img.tamanho < melhor->tamanho)) ||
        (!cabe && !melhorCabe && img.tamanho > melhor->tamanho)) {
      melhor = &img;
    }
  }
  // No entry under that name yields an empty span.
  if (!melhor) return {};
  return Png(melhor->bytes, melhor->tamanhoBytes);
}

}  // namespace zunaro::winui
