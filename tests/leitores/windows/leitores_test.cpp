// Windows, for now: the stand-in facility answers "not available" the way a
// Windows without winbio.dll would (the real detection and generic test come
// next, with their own tests).
#include "leitores/leitores.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contexto/contexto.hpp"
#include "leitores/textos.hpp"

namespace zunaro::leitores {
namespace {

using ::testing::StartsWith;

TEST(LeitoresWindows, IndisponivelComOsTextosDoWindows) {
  auto d = DetectarDispositivosBiometricos(contexto::Contexto::Novo());
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
  auto c = TestarCapturaGenericaWinBio(contexto::Contexto::Novo());
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
}

TEST(LeitoresWindows, TextosDaPagina) {
  EXPECT_EQ(textos::kAvisoDeteccao, "Não foi possível consultar os dispositivos do Windows: ");
  EXPECT_EQ(textos::kPaginaBotaoGenerico, "Testar via Windows (genérico)");
  EXPECT_EQ(textos::kPaginaNenhumDetectado,
            "Nenhum leitor biométrico detectado pelo Windows nesta máquina.");
  EXPECT_EQ(textos::kTempoEsgotado, "tempo esgotado esperando o dedo no leitor");
}

}  // namespace
}  // namespace zunaro::leitores
