// Windows, for now: the stand-in facility answers "not available" the way a
// Windows without winbio.dll would (the real detection and generic test come
// next, with their own tests).
#include "leitores/leitores.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contexto/contexto.hpp"

namespace zunaro::leitores {
namespace {

using ::testing::StartsWith;

TEST(LeitoresWindows, IndisponivelComOsTextosDoWindows) {
  auto d = DetectarDispositivosBiometricos(BibliotecaDoSistema(), contexto::Contexto::Novo());
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
  auto c = TestarCapturaGenericaWinBio(BibliotecaDoSistema(), contexto::Contexto::Novo());
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
}

}  // namespace
}  // namespace zunaro::leitores
