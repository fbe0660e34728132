#include "contexto/contexto.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zunaro::contexto {
namespace {

using namespace std::chrono_literals;

TEST(Contexto, PrazoTerminaComMotivoEChamaCallbacksUmaVez) {
  auto c = Contexto::ComPrazo(nullptr, 50ms);
  std::atomic<int> chamadas = 0;
  c->AoTerminar([&] { ++chamadas; });
  EXPECT_TRUE(c->EsperarAte(Contexto::Relogio::now() + 30s));
  EXPECT_EQ(c->Razao(), Motivo::PrazoEsgotado);
  c->Cancelar();  // a second end changes nothing
  EXPECT_EQ(c->Razao(), Motivo::PrazoEsgotado);
  EXPECT_EQ(chamadas.load(), 1);
  // Registered after the end: runs at once.
  c->AoTerminar([&] { ++chamadas; });
  EXPECT_EQ(chamadas.load(), 2);
}

TEST(Contexto, FilhoTerminaComOPaiENaoAntesDoPrazo) {
  auto pai = Contexto::Novo();
  auto filho = Contexto::ComPrazo(pai, 1h);
  EXPECT_FALSE(filho->Terminado());
  std::thread t([&] { pai->Cancelar(); });
  filho->Esperar();
  t.join();
  EXPECT_EQ(filho->Razao(), Motivo::Cancelado);
}

TEST(Contexto, FilhoDeUmPaiJaTerminadoNasceTerminado) {
  auto pai = Contexto::Novo();
  pai->Cancelar();
  auto filho = Contexto::ComPrazo(pai, 1h);
  EXPECT_TRUE(filho->Terminado());
}

TEST(Contexto, FilhoDestruidoAntesDoPaiSaiDaListaDoPai) {
  auto pai = Contexto::Novo();
  for (int i = 0; i < 1000; ++i) Contexto::ComPrazo(pai, 1h);
  EXPECT_EQ(pai->Pendentes(), 0u);
  // A living child stays on the list, and only it; once it goes, so does its link.
  auto vivo = Contexto::ComPrazo(pai, 1h);
  for (int i = 0; i < 10; ++i) Contexto::ComPrazo(pai, 1h);
  EXPECT_EQ(pai->Pendentes(), 1u);
  std::atomic<int> chamadas = 0;
  pai->AoTerminar([&] { ++chamadas; });
  EXPECT_EQ(pai->Pendentes(), 2u);
  vivo.reset();
  EXPECT_EQ(pai->Pendentes(), 1u);
  // No dangling callback runs; the parent's own runs once.
  pai->Cancelar();
  EXPECT_EQ(chamadas.load(), 1);
  EXPECT_EQ(pai->Pendentes(), 0u);
}

TEST(Contexto, CancelarAcordaQuemEspera) {
  auto c = Contexto::Novo();
  std::thread t([&] { c->Cancelar(); });
  c->Esperar();
  t.join();
  EXPECT_EQ(c->Razao(), Motivo::Cancelado);
  EXPECT_FALSE(Contexto::Novo()->EsperarAte(Contexto::Relogio::now() + 1ms));
}

}  // namespace
}  // namespace zunaro::contexto
