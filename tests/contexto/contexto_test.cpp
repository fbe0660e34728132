#include "contexto/contexto.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "contexto/executar.hpp"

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

TEST(ExecutarAte, ResultadoDoTrabalhoQueTerminaPrimeiro) {
  auto ctx = Contexto::Novo();
  auto r = ExecutarAte(ctx, [] { return std::string("pronto"); });
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, "pronto");
  EXPECT_EQ(ctx->Pendentes(), 0u) << "the wait left its callback on the context";
}

// The caller gives up when the context ends; the work, still inside its
// call, finishes later and its result goes to `descartar`, never to the
// caller. Gates, not sleeps, order the two sides.
TEST(ExecutarAte, ContextoQueTerminaPrimeiroEntregaOResultadoAtrasadoAoDescarte) {
  auto ctx = Contexto::Novo();
  auto liberar = std::make_shared<std::promise<void>>();
  auto descartado = std::make_shared<std::promise<int>>();
  std::thread cancelar([&] { ctx->Cancelar(); });
  auto r = ExecutarAte(
      ctx,
      [espera = liberar->get_future().share()] {
        espera.wait();
        return 7;
      },
      std::function<void(int&)>([descartado](int& v) { descartado->set_value(v); }));
  cancelar.join();
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(ctx->Pendentes(), 0u);
  liberar->set_value();
  EXPECT_EQ(descartado->get_future().get(), 7);
}

}  // namespace
}  // namespace zunaro::contexto
