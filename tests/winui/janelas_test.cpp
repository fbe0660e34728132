// The open-window table against a fake helper launcher: one window per key,
// raise when open, a new one after it closed, keys reserved while starting,
// and the failure boxes titled with the window's title.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winui/janela_protocolo.hpp"
#include "winui/janelas.hpp"
#include "winui/textos.hpp"

namespace zunaro::winui {
namespace {

using namespace std::chrono_literals;
// Upper bound for the waits on other threads. Each wait ends as soon as its condition holds, so
// only a failing test spends the full 20 seconds.
constexpr auto kLimite = 20s;

// Stands in for a helper without starting a process: Aguardar blocks until the test calls
// Encerrar, whose status it returns. Both promises are single-use, so a second Aguardar or
// Encerrar on the same object throws std::future_error.
class ProcessoFalso final : public ProcessoJanela {
 public:
  // saida_ must stay declared before fim_: members are built in declaration order, and fim_ takes
  // its future from saida_.
  explicit ProcessoFalso(EspecJanela e) : espec(std::move(e)), fim_(saida_.get_future()) {}
  void Trazer() override { ++trazidas; }
  int Aguardar() override {
    aguardando.set_value();
    return fim_.get();
  }
  // The user closes the window (or the helper ends with `status`).
  void Encerrar(int status) { saida_.set_value(status); }

  EspecJanela espec;
  std::atomic<int> trazidas{0};
  std::promise<void> aguardando;  // set once the table holds this process

 private:
  std::promise<int> saida_;
  std::future<int> fim_;
};

class LancadorFalso final : public LancadorJanelas {
 public:
  // The gate is copied under the lock but waited on outside it, so Total and Lancado still work
  // while a launch is held. A launch is recorded only after the gate opens, so a held one does not
  // count in Total.
  Resultado<std::shared_ptr<ProcessoJanela>> Lancar(const EspecJanela& espec) override {
    std::shared_future<void> portao;
    {
      std::lock_guard t(mu);
      portao = portao_;
    }
    // Without a call to Segurar the future has no shared state, and waiting on it would be
    // undefined.
    if (portao.valid()) portao.wait();
    std::lock_guard t(mu);
    auto p = std::make_shared<ProcessoFalso>(espec);
    lancados.push_back(p);
    mudou.notify_all();
    return p;
  }

  // Holds every launch until the returned promise is set.
  std::promise<void> Segurar() {
    // Must be called before the Abrir it should hold, since Lancar reads the gate on entry. Once
    // the promise is set the gate stays open for later launches.
    std::promise<void> p;
    std::lock_guard t(mu);
    portao_ = p.get_future().share();
    return p;
  }

  // The n-th launch (from 1), once it has happened and the table holds it.
  std::shared_ptr<ProcessoFalso> Lancado(std::size_t n) {
    std::unique_lock t(mu);
    // The predicate covers a launch recorded before this call, whose notification has already
    // passed.
    if (!mudou.wait_for(t, kLimite, [&] { return lancados.size() >= n; })) return nullptr;
    auto p = lancados[n - 1];
    t.unlock();
    // A promise gives out its future once, so Lancado may reach this line only once for each n; a
    // second call for the same launch throws.
    if (p->aguardando.get_future().wait_for(kLimite) != std::future_status::ready) return nullptr;
    return p;
  }

  std::size_t Total() {
    std::lock_guard t(mu);
    return lancados.size();
  }

  std::mutex mu;
  std::condition_variable mudou;
  std::vector<std::shared_ptr<ProcessoFalso>> lancados;

 private:
  std::shared_future<void> portao_;
};

struct Caixas {
  std::mutex mu;
  std::condition_variable mudou;
  std::vector<std::pair<std::string, std::string>> mostradas;

  Mostrador Funcao() {
    // The views are copied into owned strings, as the test reads them after the call has returned.
    // The lambda holds this, so the Caixas must outlive the table using it.
    return [this](std::string_view titulo, std::string_view texto) {
      std::lock_guard t(mu);
      mostradas.emplace_back(titulo, texto);
      mudou.notify_all();
    };
  }
  bool Esperar(std::size_t n) {
    std::unique_lock t(mu);
    return mudou.wait_for(t, kLimite, [&] { return mostradas.size() >= n; });
  }
};

EspecJanela config() {
  return {"config", "Zunaro Ponto Agente — Configurações", "http://127.0.0.1:47201/", 550, 600};
}
EspecJanela biometria() {
  return {"testar_biometria", "Zunaro Ponto Agente — Testar biometria",
          "http://127.0.0.1:47201/testar_biometria", 560, 640};
}

class TabelaTest : public ::testing::Test {
 protected:
  // The order of these members matters: tabela is built from the other two, and is destroyed
  // first, while caixas still exists for its callback.
  std::shared_ptr<LancadorFalso> lancador = std::make_shared<LancadorFalso>();
  Caixas caixas;
  TabelaJanelas tabela{lancador, caixas.Funcao()};
};

TEST_F(TabelaTest, UmaJanelaPorChaveQueVoltaAFrenteEUmaNovaDepoisDeFechada) {
  tabela.Abrir(config());
  auto primeira = lancador->Lancado(1);
  ASSERT_TRUE(primeira);
  EXPECT_EQ(primeira->espec.titulo, "Zunaro Ponto Agente — Configurações");
  EXPECT_EQ(primeira->espec.endereco, "http://127.0.0.1:47201/");
  EXPECT_EQ(primeira->espec.largura, 550u);
  EXPECT_EQ(primeira->espec.altura, 600u);

  tabela.Abrir(config());
  tabela.Abrir(config());
  // Launch 1 was already held by the table when the two repeats came, so each one counts as a
  // raise: 2 raises, still 1 launch.
  EXPECT_EQ(primeira->trazidas, 2);
  EXPECT_EQ(lancador->Total(), 1u);

  primeira->Encerrar(kSaidaFechada);
  // Encerrar only releases the waiting thread. Asking again before the key is gone could still
  // find the old entry instead of launching.
  ASSERT_TRUE(tabela.AguardarAusente("config", kLimite));
  tabela.Abrir(config());
  auto segunda = lancador->Lancado(2);
  ASSERT_TRUE(segunda);
  EXPECT_EQ(segunda->trazidas, 0);
  EXPECT_EQ(primeira->trazidas, 2);
  segunda->Encerrar(kSaidaFechada);
  ASSERT_TRUE(tabela.AguardarAusente("config", kLimite));
  EXPECT_TRUE(caixas.mostradas.empty());
}

TEST_F(TabelaTest, DuasChavesAbertasAoMesmoTempo) {
  tabela.Abrir(config());
  tabela.Abrir(biometria());
  // The two launches may be recorded in either order, so a and b are told apart by key below.
  auto a = lancador->Lancado(1), b = lancador->Lancado(2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->espec.chave, b->espec.chave);
  EXPECT_TRUE(tabela.Presente("config"));
  EXPECT_TRUE(tabela.Presente("testar_biometria"));

  // Closing one leaves the other open and raisable.
  auto& cfg = a->espec.chave == "config" ? a : b;
  auto& bio = a->espec.chave == "config" ? b : a;
  cfg->Encerrar(kSaidaFechada);
  ASSERT_TRUE(tabela.AguardarAusente("config", kLimite));
  tabela.Abrir(biometria());
  EXPECT_EQ(bio->trazidas, 1);
  EXPECT_EQ(lancador->Total(), 2u);
  bio->Encerrar(kSaidaFechada);
  ASSERT_TRUE(tabela.AguardarAusente("testar_biometria", kLimite));
}

TEST_F(TabelaTest, ChaveReservadaEnquantoOAuxiliarInicia) {
  auto portao = lancador->Segurar();
  tabela.Abrir(config());
  // Abrir has returned while its launch is still held at the gate, and the key already counts as
  // present.
  EXPECT_TRUE(tabela.Presente("config"));
  tabela.Abrir(config());  // a double click on the menu entry
  tabela.Abrir(config());
  portao.set_value();
  auto p = lancador->Lancado(1);
  ASSERT_TRUE(p);
  // The two requests made during the start are dropped, not saved up as raises.
  EXPECT_EQ(p->trazidas, 0);
  EXPECT_EQ(lancador->Total(), 1u);
  p->Encerrar(kSaidaFechada);
  ASSERT_TRUE(tabela.AguardarAusente("config", kLimite));
  // Counted again after the close, to show that the dropped requests do not open a second window
  // late.
  EXPECT_EQ(lancador->Total(), 1u);
}

TEST_F(TabelaTest, SemNavegadorMostraACaixaComOTituloDaJanelaEOPedidoPodeSerRepetido) {
  tabela.Abrir(biometria());
  auto p = lancador->Lancado(1);
  ASSERT_TRUE(p);
  p->Encerrar(kSaidaSemNavegador);
  ASSERT_TRUE(caixas.Esperar(1));
  EXPECT_EQ(caixas.mostradas[0].first, "Zunaro Ponto Agente — Testar biometria");
  EXPECT_EQ(caixas.mostradas[0].second, kFalhaCriarJanela);
  // Checked with no wait after the box appeared, so the table must free the key before it shows
  // the box.
  EXPECT_FALSE(tabela.Presente("testar_biometria"));

  tabela.Abrir(biometria());
  auto q = lancador->Lancado(2);
  ASSERT_TRUE(q);
  q->Encerrar(kSaidaSemNavegador);
  ASSERT_TRUE(caixas.Esperar(2));
  EXPECT_EQ(caixas.mostradas[1].first, "Zunaro Ponto Agente — Testar biometria");
}

TEST_F(TabelaTest, OutrosFinsDoAuxiliarNaoMostramCaixa) {
  for (int status : {kSaidaFechada, -1, kSaidaSemTela}) {
    // Read before Abrir so the new launch is not counted. The launcher keeps earlier launches, so
    // the three rounds wait for launches 1, 2 and 3.
    const auto proximo = lancador->Total() + 1;
    tabela.Abrir(config());
    auto p = lancador->Lancado(proximo);
    ASSERT_TRUE(p);
    p->Encerrar(status);
    ASSERT_TRUE(tabela.AguardarAusente("config", kLimite));
  }
  EXPECT_TRUE(caixas.mostradas.empty());
}

#if !defined(_WIN32)
// On Windows a missing host is Edge's absence, with a box and a browser of
// its own (windows/edge_test.cpp).
TEST(TabelaReal, AuxiliarAusenteMostraACaixaComOErroEDeixaAChaveLivre) {
  Caixas caixas;
  TabelaJanelas tabela(LancadorComAuxiliar("/nao/existe/zunaro-ponto-agente-janela"),
                       caixas.Funcao());
  tabela.Abrir(config());
  ASSERT_TRUE(caixas.Esperar(1));
  EXPECT_EQ(caixas.mostradas[0].first, "Zunaro Ponto Agente — Configurações");
  // The text begins with the fixed message and also carries the path that failed to start.
  EXPECT_TRUE(caixas.mostradas[0].second.starts_with(kFalhaIniciarJanela));
  EXPECT_NE(caixas.mostradas[0].second.find("/nao/existe"), std::string::npos);
  EXPECT_TRUE(tabela.AguardarAusente("config", kLimite));
}
#endif

}  // namespace
}  // namespace zunaro::winui
