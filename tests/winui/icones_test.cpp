#include <gtest/gtest.h>

#include <cstdint>

#include "winui/icones.hpp"

namespace zunaro::winui {
namespace {

// Width and height from a PNG's IHDR chunk, or 0 when it is no PNG.
std::pair<unsigned, unsigned> dimensoes(Png png) {
  static const unsigned char assinatura[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || !std::equal(assinatura, assinatura + 8, png.begin())) return {0, 0};
  auto be = [&](std::size_t i) {
    return (unsigned(png[i]) << 24) | (unsigned(png[i + 1]) << 16) | (unsigned(png[i + 2]) << 8) |
           unsigned(png[i + 3]);
  };
  return {be(16), be(20)};
}

TEST(Icones, CadaPapelTemUmPngDoTamanhoPedidoOuOMaisProximo) {
  for (Icone i : {Icone::Aplicacao, Icone::Status, Icone::Configuracoes, Icone::Logs, Icone::Ajuda,
                  Icone::Sobre, Icone::Site, Icone::Sair}) {
    auto tamanhos = TamanhosIcone(i);
    ASSERT_FALSE(tamanhos.empty());
    for (unsigned t : {16u, 22u, 24u}) {
      EXPECT_EQ(dimensoes(IconePng(i, t)), std::make_pair(t, t)) << int(i) << " " << t;
    }
    // Between two sizes the larger one; past the largest, the largest.
    EXPECT_EQ(dimensoes(IconePng(i, 20)).first, 22u);
    EXPECT_EQ(dimensoes(IconePng(i, 10000)).first, tamanhos.back());
  }
  EXPECT_EQ(TamanhosIcone(Icone::Aplicacao),
            (std::vector<unsigned>{16, 22, 24, 32, 48, 64, 128, 256}));
  EXPECT_EQ(dimensoes(IconeBandeja()).first, 64u);
  EXPECT_EQ(dimensoes(IconeAplicacao()).first, 256u);
  EXPECT_EQ(dimensoes(IconeSair()).first, 16u);
}

}  // namespace
}  // namespace zunaro::winui
