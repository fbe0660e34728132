// One agent per session, the contract both platforms keep: one test body run
// against the lock file on Linux and the named mutex on Windows, with real
// processes (agente.hpp).
#include <gtest/gtest.h>

#include "singleinstance/agente.hpp"
#include "singleinstance/singleinstance.hpp"

namespace zunaro::singleinstance {
namespace {

using teste::Agente;
using teste::Sessao;

TEST(InstanciaUnicaContrato, SegundoAgenteRecusadoAteOPrimeiroMorrer) {
  Sessao sessao;
  Agente primeiro(sessao.Nome());
  ASSERT_EQ(primeiro.Resposta(), true);
  Agente segundo(sessao.Nome());
  EXPECT_EQ(segundo.Resposta(), false);
  Agente terceiro(sessao.Nome());
  EXPECT_EQ(terceiro.Resposta(), false);

  primeiro.Matar();  // no chance to clean anything up
  Agente depois(sessao.Nome());
  EXPECT_EQ(depois.Resposta(), true);
  Agente outro(sessao.Nome());
  EXPECT_EQ(outro.Resposta(), false);
}

TEST(InstanciaUnicaContrato, SessoesDiferentesNaoSeBloqueiam) {
  Sessao a, b;
  Agente primeiro(a.Nome());
  Agente segundo(b.Nome());
  EXPECT_EQ(primeiro.Resposta(), true);
  EXPECT_EQ(segundo.Resposta(), true);
}

TEST(InstanciaUnicaContrato, MesmoProcessoPerguntandoDeNovoContinua) {
  Sessao sessao;
  EXPECT_TRUE(sessao.GarantirAqui());
  EXPECT_TRUE(sessao.GarantirAqui());
  Agente outro(sessao.Nome());
  EXPECT_EQ(outro.Resposta(), false);
}

}  // namespace
}  // namespace zunaro::singleinstance
