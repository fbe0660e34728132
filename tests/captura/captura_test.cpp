/*
 * Runs the capture handlers directly, with no network, against fake readers. A test fills Leitor
 * records and installs them; the provider wraps them in new AdapterFalso objects whenever it is
 * called, so the counters and the observed context live in the records and outlast those objects.
 * chamar hands a request to a handler and returns the answer together with what was logged. The
 * deadline and cancellation tests call the handlers themselves, because they choose the time limit
 * and need the request's context afterwards.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apoio/agente_de_teste.hpp"
#include "apoio/ambiente.hpp"
#include "contexto/contexto.hpp"
#include "identificacao/identificacao.hpp"
#include "identificacao/registro/registro.hpp"
#include "server/handlers_captura.hpp"
#include "server/http.hpp"

namespace zunaro::server {
namespace {

using namespace std::chrono_literals;
using contexto::Contexto;
using contexto::Motivo;

constexpr std::string_view kSemLeitor =
    "nenhum leitor de biometria digital com captura funcionando foi detectado nesta máquina — "
    "verifique se o leitor está conectado e o SDK do fabricante instalado (seção 28.13 da "
    "documentação técnica)";

// What a fake reader does and what was asked of it. Shared by the instances
// that each call of the provider builds.
struct Leitor {
  std::string nome;
  bool disponivel = true;
  Resultado<identificacao::Credencial> resultado;
  // Waits for its context to end, as a reader waiting for a finger does.
  bool esperaContexto = false;

  std::atomic<int> perguntas{0};  // Disponivel
  std::atomic<int> capturas{0};   // Capturar
  // A promise can be set only once, so Capturar sets it for the first capture alone.
  std::promise<void> comecou;     // set when Capturar starts
  // Guards contextoRecebido and motivoVisto, which a capture on another thread writes while the
  // test may read them.
  std::mutex mutex;
  std::shared_ptr<Contexto> contextoRecebido;
  Motivo motivoVisto = Motivo::Nenhum;
};

class AdapterFalso final : public identificacao::Adapter {
 public:
  explicit AdapterFalso(std::shared_ptr<Leitor> l) : l_(std::move(l)) {}

  Resultado<identificacao::Credencial> Capturar(std::shared_ptr<Contexto> ctx) override {
    {
      std::lock_guard lk(l_->mutex);
      // Keeping the context lets a test check, after the handler has returned, that it was ended.
      l_->contextoRecebido = ctx;
    }
    // fetch_add returns the value before the increment, so only the first capture sees 0. Without
    // this check, a test that captures twice with one reader would make set_value throw.
    if (l_->capturas.fetch_add(1) == 0) l_->comecou.set_value();
    if (l_->esperaContexto) {
      // The wait happens outside the lock, so the mutex stays free while a capture is pending. The
      // reason is read only afterwards, once the context has ended and has one.
      ctx->Esperar();
      std::lock_guard lk(l_->mutex);
      l_->motivoVisto = ctx->Razao();
    }
    return l_->resultado;
  }
  bool Disponivel() override {
    ++l_->perguntas;
    return l_->disponivel;
  }
  std::string Nome() const override { return l_->nome; }

 private:
  std::shared_ptr<Leitor> l_;
};

std::shared_ptr<Leitor> novoLeitor(std::string nome) {
  auto l = std::make_shared<Leitor>();
  l->nome = std::move(nome);
  return l;
}

// The returned function holds its own copy of the list, and each call builds new adapters over the
// same shared records.
identificacao::Provedor provedorDe(std::vector<std::shared_ptr<Leitor>> leitores) {
  return [leitores] {
    identificacao::ListaDeAdapters lista;
    for (const auto& l : leitores) lista.push_back(std::make_unique<AdapterFalso>(l));
    return lista;
  };
}

std::string comLF(std::string_view corpo) {
  return std::string(corpo) + "\n";
}

identificacao::Credencial comTemplate(std::string modelo) {
  identificacao::Credencial c;
  c.Template = std::move(modelo);
  return c;
}

struct Chamada {
  Resposta w;
  // The handler's own log lines: the process log writes to standard error
  // until it is started, which no test here does.
  std::string log;
};

using Tratador = std::function<void(const agente::Partes&, Resposta&, const Requisicao&)>;

// Compares the body byte for byte, so key order, spacing and the final newline are part of what is
// checked.
void esperarJSON(const Resposta& w, int status, const std::string& corpo) {
  EXPECT_EQ(w.status, status);
  EXPECT_EQ(w.corpo, corpo);
  EXPECT_EQ(w.cabecalhos.Obter("Content-Type").value_or(""), "application/json; charset=utf-8");
}

// An agent of the test's own whose adapter list is whatever the test
// installs (none at first).
class CapturaTest : public ::testing::Test {
 protected:
  // Takes effect without rebuilding the agent, whose callback reads provedor_ at the moment it is
  // called.
  void instalar(std::vector<std::shared_ptr<Leitor>> leitores) {
    provedor_ = provedorDe(std::move(leitores));
  }

  Chamada chamar(const Tratador& handler, std::string corpo = {}) {
    Requisicao req;
    req.metodo = "POST";
    req.corpo = std::move(corpo);
    Chamada c;
    ::testing::internal::CaptureStderr();
    handler(partes(), c.w, req);
    c.log = ::testing::internal::GetCapturedStderr();
    return c;
  }

  const agente::Partes& partes() const { return agente_.partes; }

  // Declared before agente_, whose callback reaches it through this. Members are destroyed in
  // reverse order, so the provider and the folder outlast the agent.
  identificacao::Provedor provedor_;
  apoio::PastaTemporaria pasta_{"captura_test_"};
  apoio::AgenteDeTeste agente_{
      pasta_.Caminho(),
      {nullptr, std::nullopt, [this] { return identificacao::AdaptersBiometricos(provedor_); },
       nullptr}};
};

// The handler takes a time limit as an optional fourth argument. A std::function cannot use
// default arguments, so the lambda makes the three-argument call; testar below does the same.
const auto capturar = [](const agente::Partes& p, Resposta& w, const Requisicao& r) {
  handlerCapturarDigital(p, w, r);
};
const Tratador listar = handlerListarLeitores;
const auto testar = [](const agente::Partes& p, Resposta& w, const Requisicao& r) {
  handlerTestarCaptura(p, w, r);
};

// Without a working reader (no provider, or only the vendor placeholders),
// the three answers are fixed, a request body changes nothing and nothing is
// logged.
TEST_F(CapturaTest, SemLeitorFuncionandoAsTresRespostasSaoFixas) {
  const std::string mensagem(kSemLeitor);
  for (bool comPlaceholders : {false, true}) {
    SCOPED_TRACE(comPlaceholders ? "placeholders" : "sem provedor");
    if (comPlaceholders) provedor_ = identificacao::ProvedorDosFabricantes();

    // The same missing reader is an error here (503) but an ordinary result for testar below: 200
    // with success false and an empty device name.
    Chamada c = chamar(capturar, R"({"matricula":"1"})");
    esperarJSON(c.w, 503, comLF(fmt::format(R"({{"message":"{}","success":false}})", mensagem)));
    EXPECT_EQ(c.log, "");

    c = chamar(listar);
    esperarJSON(c.w, 200, comLF(R"({"leitores":[],"success":true})"));
    EXPECT_EQ(c.log, "");

    c = chamar(testar, "lixo");
    esperarJSON(
        c.w, 200,
        comLF(fmt::format(R"({{"dispositivo":"","message":"{}","success":false}})", mensagem)));
    EXPECT_EQ(c.log, "");
  }
}

TEST_F(CapturaTest, AdapterDisponivelQueFalha) {
  auto l = novoLeitor("Leitor Falso");
  l->resultado = Falha("dedo não reconhecido");
  instalar({l});
  const std::string resposta =
      comLF(R"({"dispositivo":"Leitor Falso","message":"dedo não reconhecido","success":false})");

  // A failed capture answers 422 and logs exactly one warning. The same failure through testar
  // gives the same body, but with status 200 and no log line.
  Chamada c = chamar(capturar);
  esperarJSON(c.w, 422, resposta);
  EXPECT_EQ(std::count(c.log.begin(), c.log.end(), '\n'), 1) << c.log;
  EXPECT_TRUE(
      c.log.ends_with("[WARN] falha ao capturar digital via Leitor Falso: dedo não reconhecido\n"))
      << c.log;

  c = chamar(testar);
  esperarJSON(c.w, 200, resposta);
  EXPECT_EQ(c.log, "");
}

TEST_F(CapturaTest, PrimeiroDisponivelFalhaOSeguinteNaoEChamado) {
  auto indisponivel = novoLeitor("Desligado");
  indisponivel->disponivel = false;
  auto primeiro = novoLeitor("Primeiro");
  primeiro->resultado = Falha("leitor sujo");
  auto segundo = novoLeitor("Segundo");
  segundo->resultado = comTemplate("QUJD");
  instalar({indisponivel, primeiro, segundo});

  // Calls the search beneath the handlers. The first available adapter decides the outcome: its
  // failure is returned along with the adapter itself, so the device can still be named, and no
  // other reader is tried.
  CapturaBiometrica c = capturarComPrimeiroAdapterDisponivel(partes().adapters, Contexto::Novo());
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().Mensagem(), "leitor sujo");
  ASSERT_NE(c.adapter, nullptr);
  EXPECT_EQ(c.adapter->Nome(), "Primeiro");
  EXPECT_EQ(c.credencial.Template, "");

  EXPECT_EQ(indisponivel->capturas, 0);
  EXPECT_EQ(primeiro->capturas, 1);
  // Zero questions shows that the search stopped at "Primeiro". This has to be checked before the
  // listing below, which asks all of them.
  EXPECT_EQ(segundo->perguntas, 0);
  EXPECT_EQ(segundo->capturas, 0);

  // The reader list asks every adapter and keeps the order.
  esperarJSON(chamar(listar).w, 200,
              comLF(R"({"leitores":["Primeiro","Segundo"],"success":true})"));
}

TEST_F(CapturaTest, CapturaBemSucedida) {
  struct Caso {
    std::string modelo;
    std::string respostaCaptura;
    std::string respostaTeste;
    std::string linhaLog;
  };
  // The reported size is the length of the template text as held, so "QUJDRA==" gives 8. An empty
  // template is still a success, with size 0.
  const std::vector<Caso> casos = {
      {"QUJDRA==", comLF(R"({"dispositivo":"Leitor","success":true,"template_base64":"QUJDRA=="})"),
       comLF(R"({"dispositivo":"Leitor","success":true,"tamanho_template":8})"),
       "[INFO] digital capturada via Leitor (8 bytes de template)\n"},
      {"", comLF(R"({"dispositivo":"Leitor","success":true,"template_base64":""})"),
       comLF(R"({"dispositivo":"Leitor","success":true,"tamanho_template":0})"),
       "[INFO] digital capturada via Leitor (0 bytes de template)\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.modelo);
    // A new record for each case starts its counters at zero and has an unused promise.
    auto l = novoLeitor("Leitor");
    l->resultado = comTemplate(caso.modelo);
    instalar({l});

    Chamada c = chamar(capturar);
    esperarJSON(c.w, 200, caso.respostaCaptura);
    EXPECT_EQ(std::count(c.log.begin(), c.log.end(), '\n'), 1) << c.log;
    EXPECT_TRUE(c.log.ends_with(caso.linhaLog)) << c.log;

    c = chamar(testar);
    esperarJSON(c.w, 200, caso.respostaTeste);
    EXPECT_EQ(c.log, "");

    // The capture context does not outlive the handler.
    std::lock_guard lk(l->mutex);
    ASSERT_NE(l->contextoRecebido, nullptr);
    EXPECT_TRUE(l->contextoRecebido->Terminado());
  }
}

TEST_F(CapturaTest, PrazoEncerraACapturaComOErroDoAdapter) {
  auto l = novoLeitor("Lento");
  l->esperaContexto = true;
  l->resultado = Falha("tempo esgotado aguardando o dedo");
  instalar({l});

  Requisicao req;
  Resposta w;
  const auto inicio = Contexto::Relogio::now();
  // Called directly to pass a 200 ms limit. The reader gives up only when its context ends, so the
  // limit alone can finish this capture.
  handlerCapturarDigital(partes(), w, req, 200ms);
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(Contexto::Relogio::now() - inicio, 200ms);

  esperarJSON(
      w, 422,
      comLF(
          R"({"dispositivo":"Lento","message":"tempo esgotado aguardando o dedo","success":false})"));
  std::lock_guard lk(l->mutex);
  EXPECT_EQ(l->motivoVisto, Motivo::PrazoEsgotado);
  // The limit belongs to a context of the handler's own: the one given to the adapter has ended,
  // the request's has not.
  EXPECT_FALSE(req.contexto->Terminado());
}

TEST_F(CapturaTest, ClienteQueSaiEncerraACaptura) {
  for (bool teste : {false, true}) {
    SCOPED_TRACE(teste ? "testar_captura" : "capturar_digital");
    auto l = novoLeitor("Esperando");
    l->esperaContexto = true;
    l->resultado = Falha("captura cancelada");
    instalar({l});

    Requisicao req;
    Resposta w;
    // A deadline far away: only the client's departure can end this capture.
    auto fim = std::async(std::launch::async, [&] {
      if (teste) {
        handlerTestarCaptura(partes(), w, req, 1h);
      } else {
        handlerCapturarDigital(partes(), w, req, 1h);
      }
    });
    // Cancels only after the adapter has begun, so the departure meets a capture in progress. The
    // 60 s are an upper limit for slow machines, not an expected time.
    ASSERT_EQ(l->comecou.get_future().wait_for(60s), std::future_status::ready);
    req.contexto->Cancelar();
    ASSERT_EQ(fim.wait_for(60s), std::future_status::ready);
    // Passes on an exception thrown by the handler. The answer is read only after the other thread
    // has finished writing it.
    fim.get();

    EXPECT_EQ(w.status, teste ? 200 : 422);
    EXPECT_NE(w.corpo.find(R"("message":"captura cancelada")"), std::string::npos) << w.corpo;
    std::lock_guard lk(l->mutex);
    EXPECT_EQ(l->motivoVisto, Motivo::Cancelado);
  }
}

}  // namespace
}  // namespace zunaro::server
