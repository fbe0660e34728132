// Windows' own side of the protector: DPAPI's binding to our entropy text,
// and what DPAPI itself says when it refuses.
#include <windows.h>
// clang-format off
#include <dpapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "erro/windows/win32.hpp"
#include "protecao/cifra.hpp"
#include "protecao/windows/protecao.hpp"

namespace zunaro::protecao {
namespace {

// A DPAPI blob made the way another program of the same user would, with
// `entropia` (or none).
std::string blobAlheio(std::string_view claro, const std::string* entropia) {
  DATA_BLOB entrada{static_cast<DWORD>(claro.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(claro.data()))};
  DATA_BLOB e{};
  if (entropia) {
    e.cbData = static_cast<DWORD>(entropia->size());
    e.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(entropia->data()));
  }
  DATA_BLOB saida{};
  EXPECT_TRUE(CryptProtectData(&entrada, nullptr, entropia ? &e : nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &saida));
  std::string r(kPrefixoWindows);
  r += cifra::Base64(std::string_view(reinterpret_cast<char*>(saida.pbData), saida.cbData));
  LocalFree(saida.pbData);
  return r;
}

TEST(DPAPI, PadraoUsaAEntropiaDoAgente) {
  auto padrao = ProtetorDoSistema();
  ASSERT_TRUE(padrao);
  auto selado = (*padrao)->Proteger("tok");
  ASSERT_TRUE(selado);
  EXPECT_TRUE(selado->starts_with("zpw1:"));
  // The same as an explicit protector with the default entropy...
  EXPECT_EQ((*ProtetorDoSistema(Opcoes{}))->Desproteger(*selado).value(), "tok");
  // ...and what another program gets from DPAPI with that entropy.
  const std::string entropia(kEntropiaPadrao);
  EXPECT_EQ((*padrao)->Desproteger(blobAlheio("x", &entropia)).value(), "x");
}

TEST(DPAPI, BlobSemNossaEntropiaOuComOutraERecusado) {
  auto p = ProtetorDoSistema();
  ASSERT_TRUE(p);
  const std::string outra = "outra";
  for (const std::string& valor : {blobAlheio("segredo", nullptr), blobAlheio("segredo", &outra)}) {
    auto d = (*p)->Desproteger(valor);
    ASSERT_FALSE(d) << *d;
    EXPECT_TRUE(d.error().Mensagem().starts_with("desproteger valor: CryptUnprotectData: "))
        << d.error().Mensagem();
    ASSERT_NE(d.error().Causa(), nullptr);
    EXPECT_EQ(d.error().Causa()->Codigo().category(), win32::Categoria());
  }
}

TEST(DPAPI, FormatoInvalidoAntesDePerguntarAoWindows) {
  auto p = ProtetorDoSistema();
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->Desproteger("zpw1:").error().Mensagem(), "desproteger valor: formato inválido");
  EXPECT_EQ((*p)->Desproteger("zpw1:a").error().Mensagem(), "desproteger valor: formato inválido");
  EXPECT_EQ((*p)->Desproteger("zp1:AAAA").error().Mensagem(),
            "desproteger valor: formato desconhecido");
}

}  // namespace
}  // namespace zunaro::protecao
