// The local service over real sockets: TLS on the API listener, plain HTTP on
// the settings listener, an agent of the test's own (the real configuration
// store, queue and synchronization) over a temporary data folder, and the
// agent log.

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "apoio/agente_de_teste.hpp"
#include "apoio/portao.hpp"
#include "apoio/sistema.hpp"
#include "apoio/soquete.hpp"
#include "cliente.hpp"
#include "config/config.hpp"
#include "fila/fila.hpp"
#include "logger/logger.hpp"
#include "server/acesso.hpp"
#include "server/server.hpp"
#include "sincronizacao/backend_local.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using teste::Conexao;
using teste::Pedir;
using Relogio = std::chrono::steady_clock;

fs::path raizTeste;

std::string lerLog() {
  std::ifstream f(raizTeste / "logs" / "agente.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lines reach the file through the writer thread: poll.
bool logContem(const std::string& trecho, std::chrono::milliseconds limite = 10s) {
  auto fim = Relogio::now() + limite;
  while (Relogio::now() < fim) {
    if (lerLog().find(trecho) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

template <class F>
bool aguardar(F&& condicao, std::chrono::milliseconds limite = 10s) {
  auto fim = Relogio::now() + limite;
  while (Relogio::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condicao();
}

class ServicoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raizTeste =
        fs::temp_directory_path() / ("server_test_" + std::to_string(std::random_device{}()));
    fs::remove_all(raizTeste);
    fs::create_directories(raizTeste / "logs");
    ASSERT_TRUE(logger::Iniciar(raizTeste / "logs").has_value());
  }

  void SetUp() override {
    fs::remove_all(raizTeste / "dados");
    ASSERT_TRUE(agente_.config.Carregar().has_value());
    configurar("token-123", {"https://ponto.exemplo.com.br"});
  }

  void TearDown() override {
    if (servico_) parar();
    agente_.sincronizacao.Parar();
  }

  void configurar(std::string token, std::vector<std::string> origens,
                  std::string backend = "http://127.0.0.1:9") {
    config::Config c = *agente_.config.Atual();
    c.TerminalToken = std::move(token);
    c.OrigensPermitidas = json::ListaDeTextos{true, std::move(origens)};
    c.BackendURL = std::move(backend);
    ASSERT_TRUE(agente_.config.Salvar(c).has_value());
  }

  fs::path fila() { return agente_.CaminhoFila(); }
  std::int64_t pendentes() { return fila::Contar(fila(), *agente_.protetor); }

  void iniciar(Opcoes o = {}) {
    // Wine names no owner for a connection, so there both listeners would
    // refuse everyone; its own refusal is tested beside the Windows peer
    // check.
    if (apoio::SobWine()) o.mesmoUsuario = [](auto, auto) -> Resultado<bool> { return true; };
    iniciarComDono(std::move(o));
  }

  // As iniciar, with the options' own answer to who holds the other end.
  void iniciarComDono(Opcoes o) {
    auto dados = agente_.Dados();
    ASSERT_TRUE(dados.has_value());
    auto s = Servico::Novo(agente_.partes, *dados, std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
    servico_ = std::move(*s);
    https_ = std::async(std::launch::async, [this] { return servico_->Iniciar("0"); });
    http_ = std::async(std::launch::async, [this] { return servico_->IniciarConfig("0"); });
    ASSERT_TRUE(
        aguardar([&] { return servico_->PortaHTTPS() != 0 && servico_->PortaConfig() != 0; }));
    api_ = servico_->PortaHTTPS();
    cfg_ = servico_->PortaConfig();
  }

  // Hooks and handlers that use a test's locals must be gone before those
  // locals are, and TearDown runs after them: a guard declared after them
  // stops the service when the test's scope ends, however it ends.
  auto PararNoFim() {
    struct Guarda {
      ServicoTest* t;
      ~Guarda() {
        if (t->servico_) t->parar();
      }
    };
    return Guarda{this};
  }

  void parar() {
    servico_->Parar();
    ASSERT_EQ(https_.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(http_.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(https_.get().has_value());
    EXPECT_TRUE(http_.get().has_value());
    servico_.reset();
  }

  apoio::AgenteDeTeste agente_{raizTeste / "dados"};
  std::unique_ptr<Servico> servico_;
  std::future<Status> https_, http_;
  std::uint16_t api_ = 0, cfg_ = 0;
};

const char* kOrigem = "https://ponto.exemplo.com.br";

TEST_F(ServicoTest, CORSPermitidaRecusadaAusenteEPreflight) {
  iniciar();
  auto corsAusente = [](const teste::RespostaHTTP& r) {
    return !r.Cabecalho("Access-Control-Allow-Origin") &&
           !r.Cabecalho("Access-Control-Allow-Methods") &&
           !r.Cabecalho("Access-Control-Allow-Headers") && !r.Cabecalho("Vary");
  };

  auto ok = Pedir(api_, true, "GET", "/status", {{"Origin", kOrigem}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->Cabecalho("Access-Control-Allow-Origin"), kOrigem);
  EXPECT_EQ(ok->Cabecalho("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(ok->Cabecalho("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(ok->Cabecalho("Vary"), "Origin");

  for (const char* origem :
       {"https://PONTO.exemplo.com.br", "https://ponto.exemplo.com.br/", "null"}) {
    SCOPED_TRACE(origem);
    auto r = Pedir(api_, true, "POST", "/marcar", {{"Origin", origem}},
                   R"({"matricula":"1","pin":"2"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->corpo, "{\"erro\":\"origem não autorizada\"}\n");
    EXPECT_EQ(r->Cabecalho("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(corsAusente(*r));
  }
  // The refused punch never reached the handler.
  EXPECT_EQ(pendentes(), 0);

  auto semOrigem = Pedir(api_, true, "GET", "/status");
  ASSERT_TRUE(semOrigem);
  EXPECT_EQ(semOrigem->status, 200);
  EXPECT_TRUE(corsAusente(*semOrigem));

  auto preRecusado = Pedir(api_, true, "OPTIONS", "/marcar", {{"Origin", "https://mal.example"}});
  ASSERT_TRUE(preRecusado);
  EXPECT_EQ(preRecusado->status, 204);
  EXPECT_TRUE(corsAusente(*preRecusado));
  EXPECT_FALSE(preRecusado->Cabecalho("Content-Length"));

  auto prePermitido = Pedir(api_, true, "OPTIONS", "/marcar", {{"Origin", kOrigem}});
  ASSERT_TRUE(prePermitido);
  EXPECT_EQ(prePermitido->status, 204);
  EXPECT_EQ(prePermitido->Cabecalho("Access-Control-Allow-Origin"), kOrigem);
  EXPECT_EQ(prePermitido->Cabecalho("Vary"), "Origin");

  // An empty list refuses every browser, lets local tools through.
  configurar("token-123", {});
  auto vazia = Pedir(api_, true, "GET", "/status", {{"Origin", kOrigem}});
  ASSERT_TRUE(vazia);
  EXPECT_EQ(vazia->status, 403);
  auto local = Pedir(api_, true, "GET", "/status");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
}

TEST_F(ServicoTest, RespostasPadraoEHeadNosDoisListeners) {
  iniciar();
  struct Caso {
    bool api;
    const char* metodo;
    const char* alvo;
    int status;
    const char* corpo;
    const char* allow;
  } casos[] = {
      {true, "GET", "/", 405, "Method Not Allowed\n", "OPTIONS"},
      {true, "DELETE", "/status", 405, "Method Not Allowed\n", "GET, HEAD, OPTIONS"},
      {true, "GET", "/marcar?x=1", 405, "Method Not Allowed\n", "OPTIONS, POST"},
      {false, "GET", "/config", 405, "Method Not Allowed\n", "POST"},
      {false, "GET", "/nada", 404, "404 page not found\n", nullptr},
      {false, "POST", "/", 405, "Method Not Allowed\n", "GET, HEAD"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    auto r = Pedir(c.api ? api_ : cfg_, c.api, c.metodo, c.alvo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->corpo, c.corpo);
    EXPECT_EQ(r->Cabecalho("Allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
    EXPECT_EQ(r->Cabecalho("X-Content-Type-Options"), "nosniff");
  }

  // HEAD: the GET route answers with its length and no body; the next answer
  // on the same connection starts right where the head ended.
  auto c = Conexao::Abrir(api_, true);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Enviar(teste::MontarPedido(api_, "HEAD", "/status", {}, {}, false)));
  auto cabeca = c->Ler(true);
  ASSERT_TRUE(cabeca);
  EXPECT_EQ(cabeca->status, 200);
  EXPECT_NE(cabeca->Cabecalho("Content-Length"), "0");
  ASSERT_TRUE(c->Enviar(teste::MontarPedido(api_, "GET", "/status", {}, {}, false)));
  auto depois = c->Ler();
  ASSERT_TRUE(depois);
  EXPECT_EQ(depois->status, 200);
  EXPECT_EQ(depois->Cabecalho("Content-Length"), cabeca->Cabecalho("Content-Length"));
  EXPECT_EQ(c->AlpnNegociado(), "");

  EXPECT_TRUE(logContem("HEAD /status -> "));
  EXPECT_TRUE(logContem("DELETE /status -> "));
  EXPECT_TRUE(logContem("GET /nada -> "));
}

TEST_F(ServicoTest, TLSAlpnVersaoMinimaESoIPv4) {
  iniciar();
  auto h1 = Conexao::Abrir(api_, true, {0, std::string("\x08http/1.1", 9), {}});
  ASSERT_TRUE(h1);
  EXPECT_EQ(h1->AlpnNegociado(), "http/1.1");
  auto h2 = Conexao::Abrir(api_, true, {0, std::string("\x02h2\x08http/1.1", 12), {}});
  ASSERT_TRUE(h2);
  EXPECT_EQ(h2->AlpnNegociado(), "h2");
  EXPECT_FALSE(Conexao::Abrir(api_, true, {TLS1_1_VERSION, {}, {}}));
  EXPECT_TRUE(Conexao::Abrir(api_, true, {TLS1_2_VERSION, {}, {}}));

  EXPECT_FALSE(Conexao::Abrir(api_, true, {}, "::1"));
  EXPECT_FALSE(Conexao::Abrir(cfg_, false, {}, "::1"));
}

TEST_F(ServicoTest, TLS12SoComECDHEEAEAD) {
  iniciar();
  struct Caso {
    const char* cifras;
    bool aceita;
  } casos[] = {
      // CBC with ECDHE: what the certificate's key (P-256) could otherwise take.
      {"ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384", false},
      {"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true},
  };
  for (const auto& c : casos) {
    auto t = Conexao::Abrir(api_, true, {TLS1_2_VERSION, {}, c.cifras});
    EXPECT_EQ(t != nullptr, c.aceita) << c.cifras;
    if (!t) continue;
    EXPECT_NE(std::string_view(c.cifras).find(t->CifraNegociada()), std::string_view::npos);
    // A request goes through on it.
    ASSERT_TRUE(t->Enviar("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    auto r = t->Ler();
    ASSERT_TRUE(r) << c.cifras;
    EXPECT_NE(r->status, 0);
  }
  // TLS 1.3 keeps its own suites.
  auto t13 = Conexao::Abrir(api_, true, {TLS1_3_VERSION, {}, {}});
  ASSERT_TRUE(t13);
  EXPECT_EQ(t13->CifraNegociada().rfind("TLS_", 0), 0u) << t13->CifraNegociada();
}

TEST_F(ServicoTest, LimitesDeCabecalhoLeituraEOcio) {
  Opcoes o;
  o.prazoCabecalhos = 1000ms;
  o.prazoOcioso = 1500ms;
  o.prazoHandshake = 1000ms;
  iniciar(o);

  // 431 from the server itself, for both listeners.
  for (bool api : {true, false}) {
    auto c = Conexao::Abrir(api ? api_ : cfg_, api);
    ASSERT_TRUE(c);
    std::string grande = teste::MontarPedido(api ? api_ : cfg_, "GET", "/grande-demais",
                                             {{"X-Grande", std::string(70000, 'a')}}, {}, false);
    c->Enviar(grande);
    auto r = c->Ler();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_EQ(r->corpo, "431 Request Header Fields Too Large");
  }

  // Headers that never end: closed at the header limit.
  {
    auto c = Conexao::Abrir(api_, true);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Enviar("GET /sem-fim HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    auto inicio = Relogio::now();
    EXPECT_TRUE(c->FechadaEm(15000));
    auto decorrido = Relogio::now() - inicio;
    EXPECT_GE(decorrido, 900ms);
    EXPECT_LT(decorrido, 10s);
  }
  // A TLS client that never says hello.
  {
    auto c = Conexao::Abrir(api_, false);
    ASSERT_TRUE(c);
    auto inicio = Relogio::now();
    EXPECT_TRUE(c->FechadaEm(15000));
    EXPECT_GE(Relogio::now() - inicio, 900ms);
  }
  // Idle keep-alive connection: kept past the header limit, closed at its own.
  {
    auto c = Conexao::Abrir(cfg_, false);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Enviar(teste::MontarPedido(cfg_, "GET", "/nada", {}, {}, false)));
    ASSERT_TRUE(c->Ler());
    auto inicio = Relogio::now();
    EXPECT_TRUE(c->FechadaEm(15000));
    auto decorrido = Relogio::now() - inicio;
    EXPECT_GE(decorrido, 1400ms);
    EXPECT_LT(decorrido, 10s);
  }
  // Nothing of these reached the request log.
  EXPECT_TRUE(logContem("GET /nada -> "));
  EXPECT_EQ(lerLog().find("/grande-demais"), std::string::npos);
  EXPECT_EQ(lerLog().find("/sem-fim"), std::string::npos);
}

// After an answer the connection waits up to the idle limit; once the next
// request's first bytes arrive, the shorter header limit counts instead and
// must not wait for the idle one.
TEST_F(ServicoTest, CabecalhoLentoDepoisDeUmaRespostaFechaNoLimiteDoCabecalho) {
  Opcoes o;
  o.prazoCabecalhos = 1000ms;
  o.prazoHandshake = 1000ms;
  o.prazoOcioso = 60s;
  iniciar(o);
  for (bool api : {true, false}) {
    SCOPED_TRACE(api ? "api" : "configurações");
    const auto porta = api ? api_ : cfg_;
    auto c = Conexao::Abrir(porta, api);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Enviar(teste::MontarPedido(porta, "GET", "/status", {}, {}, false)));
    ASSERT_TRUE(c->Ler());
    // Past the connection's first limits: only the idle one is left to wait for.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(c->Enviar("GET /sem-fim HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    auto inicio = Relogio::now();
    EXPECT_TRUE(c->FechadaEm(30000));
    auto decorrido = Relogio::now() - inicio;
    EXPECT_GE(decorrido, 900ms);
    EXPECT_LT(decorrido, 20s);
  }
}

TEST_F(ServicoTest, StatusEMarcarByteAByte) {
  iniciar();
  std::regex dataHora(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  const std::string aceito1 = R"({"data_hora":")";
  const std::string aceito2 =
      R"(","message":"Sem conexão com o servidor — marcação registrada localmente e será sincronizada automaticamente.","offline":true,"success":true,"tipo_marcacao":null})"
      "\n";
  auto status = [&] {
    auto r = Pedir(api_, true, "GET", "/status");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->Cabecalho("Content-Type"), "application/json; charset=utf-8");
    return r ? r->corpo : std::string();
  };
  EXPECT_EQ(
      status(),
      "{\"marcacoes_pendentes\":0,\"pareado\":true,\"status\":\"ativo\",\"versao\":\"1.0.0\"}\n");

  const auto comCampos = [](const std::string& matricula, const std::string& pin) {
    return R"({"matricula":")" + matricula + R"(","pin":")" + pin + "\"}";
  };
  const char* longoDemais = R"({"message":"matrícula ou PIN longo demais","success":false})";
  struct Caso {
    std::string corpo;
    int status;
    const char* resposta;  // nullptr: accepted
  } casos[] = {
      {"", 400, R"({"message":"corpo da requisição inválido","success":false})"},
      {"{", 400, R"({"message":"corpo da requisição inválido","success":false})"},
      {R"({"matricula":123,"pin":"1"})", 400,
       R"({"message":"corpo da requisição inválido","success":false})"},
      {"null", 400, R"({"message":"matrícula e PIN são obrigatórios","success":false})"},
      {R"({"matricula":"","pin":"1"})", 400,
       R"({"message":"matrícula e PIN são obrigatórios","success":false})"},
      {R"({"Matricula":"42","PIN":"9"} lixo)", 200, nullptr},
      {R"({"matricula":"   ","pin":"9","extra":[1]})", 200, nullptr},
      // Up to 64 bytes each.
      {comCampos(std::string(64, '7'), "1"), 200, nullptr},
      {comCampos(std::string(65, '7'), "1"), 400, longoDemais},
      {comCampos("8", std::string(64, '2')), 200, nullptr},
      {comCampos("8", std::string(65, '2')), 400, longoDemais},
      {comCampos(std::string(1000, '7'), std::string(1000, '2')), 400, longoDemais},
  };
  int aceitos = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    auto r = Pedir(api_, true, "POST", "/marcar", {{"Content-Type", "application/json"}}, c.corpo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Cabecalho("Content-Type"), "application/json; charset=utf-8");
    if (c.resposta) {
      EXPECT_EQ(r->corpo, std::string(c.resposta) + "\n");
      continue;
    }
    ++aceitos;
    ASSERT_GT(r->corpo.size(), aceito1.size() + 19);
    EXPECT_EQ(r->corpo.substr(0, aceito1.size()), aceito1);
    EXPECT_TRUE(std::regex_match(r->corpo.substr(aceito1.size(), 19), dataHora));
    EXPECT_EQ(r->corpo.substr(aceito1.size() + 19), aceito2);
  }
  // The backend of this test is unreachable: both punches stay queued.
  EXPECT_EQ(pendentes(), aceitos);
  EXPECT_TRUE(logContem("marcação de 42 enfileirada off-line (captura "));
  EXPECT_TRUE(logContem("POST /marcar -> "));

  // Larger than the API's body cap: refused unread.
  auto grande = Pedir(api_, true, "POST", "/marcar", {},
                      R"({"matricula":"1","pin":")" + std::string(70 * 1024, '1') + "\"}");
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->status, 400);
  EXPECT_EQ(grande->corpo, "{\"message\":\"corpo da requisição inválido\",\"success\":false}\n");

  // Writing the queue fails.
  agente_.protetor->Falhar(true);
  auto falha = Pedir(api_, true, "POST", "/marcar", {}, R"({"matricula":"1","pin":"2"})");
  agente_.protetor->Falhar(false);
  ASSERT_TRUE(falha);
  EXPECT_EQ(falha->status, 500);
  EXPECT_EQ(falha->corpo, "{\"message\":\"falha ao registrar localmente\",\"success\":false}\n");
  EXPECT_TRUE(logContem("falha ao enfileirar marcação off-line: "));

  // The queue folder cannot be had: 500 for a punch, 0 pending for status.
  auto dir = fila();
  aguardar([this] { return !agente_.sincronizacao.Ocupada(); }, 30s);
  fs::remove_all(dir);
  { std::ofstream(dir) << "não é pasta"; }
  auto semFila = Pedir(api_, true, "POST", "/marcar", {}, R"({"matricula":"1","pin":"2"})");
  ASSERT_TRUE(semFila);
  EXPECT_EQ(semFila->status, 500);
  EXPECT_EQ(semFila->corpo, "{\"message\":\"falha ao acessar a fila local\",\"success\":false}\n");
  // The folder went by hand, not through the queue: the count follows it
  // through the folder watch, soon.
  const std::string semPendentes =
      "{\"marcacoes_pendentes\":0,\"pareado\":true,\"status\":\"ativo\",\"versao\":\"1.0.0\"}\n";
  aguardar([&] { return status() == semPendentes; }, 10s);
  EXPECT_EQ(status(), semPendentes);
  fs::remove(dir);

  // Not paired: 503 whatever the body, status says so.
  configurar("", {kOrigem});
  auto naoPareado = Pedir(api_, true, "POST", "/marcar", {}, "{lixo");
  ASSERT_TRUE(naoPareado);
  EXPECT_EQ(naoPareado->status, 503);
  EXPECT_EQ(naoPareado->corpo,
            "{\"message\":\"Agente ainda não pareado com um terminal — configure o token nas "
            "configurações do agente.\",\"success\":false}\n");
  EXPECT_EQ(
      status(),
      "{\"marcacoes_pendentes\":0,\"pareado\":false,\"status\":\"ativo\",\"versao\":\"1.0.0\"}\n");
}

// The queue folder is removed while the agent runs (by hand, by a cleaner):
// the next punch makes it again and is queued there, and so is the one
// after it.
TEST_F(ServicoTest, PastaDaFilaRemovidaVoltaNaProximaMarcacao) {
  iniciar();
  const std::string corpo = R"({"matricula":"1","pin":"2"})";
  auto primeira = Pedir(api_, true, "POST", "/marcar", {}, corpo);
  ASSERT_TRUE(primeira);
  ASSERT_EQ(primeira->status, 200);
  ASSERT_EQ(pendentes(), 1);
  aguardar([this] { return !agente_.sincronizacao.Ocupada(); }, 30s);
  fs::remove_all(fila());
  ASSERT_FALSE(fs::exists(fila()));

  for (int i = 1; i <= 2; ++i) {
    auto r = Pedir(api_, true, "POST", "/marcar", {}, corpo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->corpo;
    EXPECT_TRUE(fs::is_directory(fila()));
    EXPECT_EQ(pendentes(), i);
  }
}

TEST_F(ServicoTest, HandlerLentoNaoAtrasaStatusEPararEsperaARequisicao) {
  std::atomic<int> lentos{0};
  Opcoes o;
  // Stands for a capture: waits on the request's context, up to 3 s.
  o.rotasAPI.emplace_back("GET /lento", [&lentos](Resposta& w, const Requisicao& r) {
    ++lentos;
    r.contexto->EsperarAte(Relogio::now() + 3s);
    responderJSON(w, 200, json::Valor::Mapa({{"cancelado", r.contexto->Terminado()}}));
  });
  o.rotasAPI.emplace_back("GET /teimoso", [](Resposta& w, const Requisicao&) {
    std::this_thread::sleep_for(3s);
    w.status = 200;
  });
  o.prazoEncerramento = 1500ms;
  iniciar(o);

  std::vector<std::unique_ptr<Conexao>> capturas;
  for (int i = 0; i < 6; ++i) {
    auto c = Conexao::Abrir(api_, true);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Enviar(teste::MontarPedido(api_, "GET", "/lento", {}, {}, false)));
    capturas.push_back(std::move(c));
  }
  ASSERT_TRUE(aguardar([&] { return lentos.load() == 6; }));
  auto inicio = Relogio::now();
  auto st = Pedir(api_, true, "GET", "/status");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, 200);
  EXPECT_LT(Relogio::now() - inicio, 2s);

  // A client that goes away ends its request's context.
  capturas.pop_back();

  // Parar: the waiting requests are told to give up and still get their
  // answer before the deadline.
  inicio = Relogio::now();
  servico_->Parar();
  EXPECT_LT(Relogio::now() - inicio, 1500ms);
  for (auto& c : capturas) {
    auto r = c->Ler();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->corpo, "{\"cancelado\":true}\n");
    EXPECT_TRUE(c->FechadaEm(5000));
  }
  ASSERT_EQ(https_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(https_.get().has_value());
  ASSERT_EQ(http_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(http_.get().has_value());
  servico_.reset();
}

TEST_F(ServicoTest, PararComRequisicaoTeimosaAvisaNoPrazo) {
  Opcoes o;
  std::atomic<bool> dentro{false};
  o.rotasAPI.emplace_back("GET /teimoso", [&dentro](Resposta& w, const Requisicao&) {
    dentro = true;
    std::this_thread::sleep_for(3s);
    w.status = 200;
  });
  o.prazoEncerramento = 1000ms;
  iniciar(o);
  auto c = Conexao::Abrir(api_, true);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Enviar(teste::MontarPedido(api_, "GET", "/teimoso", {}, {}, false)));
  ASSERT_TRUE(aguardar([&] { return dentro.load(); }));
  auto inicio = Relogio::now();
  servico_->Parar();
  auto decorrido = Relogio::now() - inicio;
  EXPECT_GE(decorrido, 900ms);
  EXPECT_LT(decorrido, 2500ms);
  EXPECT_TRUE(logContem("[WARN] erro ao encerrar servidor local: prazo de encerramento esgotado"));
  EXPECT_EQ(lerLog().find("erro ao encerrar página de configurações"), std::string::npos);
  ASSERT_EQ(https_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(https_.get().has_value());
  http_.wait_for(10s);
  servico_.reset();
}

TEST_F(ServicoTest, PortaOcupadaFalhaDepoisDaLinhaDeInicio) {
  const apoio::Soquete fd = apoio::Escutar();
  ASSERT_NE(fd, apoio::kSemSoquete);
  const std::string porta = std::to_string(apoio::PortaLocal(fd));

  auto s = Servico::Novo(agente_.partes, *agente_.Dados());
  ASSERT_TRUE(s.has_value());
  auto r = (*s)->Iniciar(porta);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().E(std::errc::address_in_use)) << r.error().Mensagem();
  EXPECT_TRUE(logContem("servidor local iniciado em https://127.0.0.1:" + porta));
  auto rc = (*s)->IniciarConfig(porta);
  ASSERT_FALSE(rc.has_value());
  EXPECT_TRUE(logContem("página de configurações disponível em http://127.0.0.1:" + porta));
  (*s)->Parar();
  apoio::Fechar(fd);
}

// While the agent listens, no other program takes its ports, not even one
// asking to share the address (on Windows, SO_REUSEADDR would otherwise let
// it bind the same port and receive the agent's connections).
TEST_F(ServicoTest, PortasEmUsoNaoSaoTomadasPorOutroPrograma) {
  iniciar();
  for (std::uint16_t p : {api_, cfg_}) {
    SCOPED_TRACE(p);
    for (bool reusar : {false, true}) {
      const apoio::Soquete intruso = apoio::Escutar(p, reusar);
      EXPECT_EQ(intruso, apoio::kSemSoquete) << "reusar=" << reusar;
      apoio::Fechar(intruso);
    }
  }
  // Still ours.
  auto r = Pedir(api_, true, "GET", "/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The HTTPS listener asks who holds the other end once per connection,
// before the TLS handshake: another user's program, or one whose owner
// cannot be found, sees the connection closed with not a byte sent; the
// agent's own user is served, and the requests that follow on the
// connection ask nothing more.
TEST_F(ServicoTest, ListenerHTTPSServeSoOProprioUsuarioPerguntandoUmaVezPorConexao) {
  enum class Dono { mesmo, outro, desconhecido };
  std::atomic<Dono> dono{Dono::mesmo};
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> perguntas;
  auto contar = [&] {
    std::lock_guard t(m);
    return perguntas.size();
  };
  Opcoes o;
  o.mesmoUsuario = [&](std::string_view local, std::string_view remoto) -> Resultado<bool> {
    {
      std::lock_guard t(m);
      perguntas.emplace_back(local, remoto);
    }
    if (dono == Dono::desconhecido) return Falha("conexão não encontrada");
    return dono == Dono::mesmo;
  };
  iniciarComDono(std::move(o));
  auto fim = PararNoFim();

  for (Dono d : {Dono::outro, Dono::desconhecido}) {
    SCOPED_TRACE(d == Dono::outro ? "outro usuário" : "dono desconhecido");
    dono = d;
    const std::size_t antes = contar();
    const apoio::Soquete s = apoio::Conectar("127.0.0.1", api_);
    ASSERT_NE(s, apoio::kSemSoquete);
    // Closed unanswered: the end of the stream, not bytes and not a wait
    // that runs out.
    char c = 0;
    const long n = apoio::Receber(s, &c, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && !apoio::PrazoEsgotou())) << n;
    apoio::Fechar(s);
    EXPECT_EQ(contar(), antes + 1);
    EXPECT_EQ(Conexao::Abrir(api_, true), nullptr);
  }

  dono = Dono::mesmo;
  const std::size_t antes = contar();
  auto c = Conexao::Abrir(api_, true);
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c->Enviar(teste::MontarPedido(api_, "GET", "/status", {}, {}, false)));
    auto r = c->Ler();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(contar(), antes + 1);
  std::lock_guard t(m);
  EXPECT_EQ(perguntas.back().first, "127.0.0.1:" + std::to_string(api_));
  EXPECT_TRUE(perguntas.back().second.starts_with("127.0.0.1:")) << perguntas.back().second;
}

// The tray opens the page windows only while this agent's own settings
// listener listens: another session's agent may hold the port.
TEST_F(ServicoTest, AguardarConfigDizSeOListenerDeConfiguracoesEscuta) {
  const apoio::Soquete fd = apoio::Escutar();
  ASSERT_NE(fd, apoio::kSemSoquete);
  const std::string ocupada = std::to_string(apoio::PortaLocal(fd));
  {
    auto s = Servico::Novo(agente_.partes, *agente_.Dados());
    ASSERT_TRUE(s.has_value());
    // Not started yet: nothing listens.
    auto antes = (*s)->AguardarConfig(0ms);
    ASSERT_FALSE(antes.has_value());
    EXPECT_FALSE(antes.error().E(std::errc::address_in_use));
    auto config = std::async(std::launch::async, [&] { return (*s)->IniciarConfig(ocupada); });
    auto r = (*s)->AguardarConfig(30s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().E(std::errc::address_in_use)) << r.error().Mensagem();
    EXPECT_FALSE(config.get().has_value());
    (*s)->Parar();
  }
  apoio::Fechar(fd);

  iniciar();
  EXPECT_TRUE(servico_->AguardarConfig(30s).has_value());
}

TEST_F(ServicoTest, ListenerDeConfiguracoesRecusaOutrasOrigens) {
  iniciar();
  const std::string propria = "http://127.0.0.1:" + std::to_string(cfg_);
  struct Caso {
    const char* metodo;
    const char* alvo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    int status;
  } casos[] = {
      {"GET", "/", {{"Host", "evil.example:" + std::to_string(cfg_)}}, 403},
      {"GET", "/", {{"Host", "127.0.0.1:1"}}, 403},
      {"POST", "/config", {{"Origin", "https://evil.example"}}, 403},
      {"POST", "/config", {{"Origin", "null"}}, 403},
      {"POST", "/config", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      // The embedded window (same origin) and local tools pass.
      {"POST", "/config", {{"Origin", propria}, {"Sec-Fetch-Site", "same-origin"}}, 303},
      {"POST", "/config", {{"Host", "localhost:" + std::to_string(cfg_)}}, 303},
      {"GET", "/", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", "/diagnostico_biometria", {{"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  for (const auto& c : casos) {
    const bool post = c.metodo == std::string("POST");
    auto cabecalhos = c.cabecalhos;
    if (post) cabecalhos.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto r = Pedir(cfg_, false, c.metodo, c.alvo, cabecalhos,
                   post ? "backend_url=x&terminal_token=t" : "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status)
        << c.metodo << " " << (c.cabecalhos.empty() ? "" : c.cabecalhos[0].second);
    if (c.status == 403) {
      EXPECT_EQ(r->corpo, "acesso negado\n");
    }
  }
  EXPECT_TRUE(logContem("POST /config -> "));
  // The peer of a local connection is found in the kernel's table.
  auto mesmo = mesmoUsuarioNaOutraPonta("127.0.0.1:1", "127.0.0.1:2");
  EXPECT_FALSE(mesmo.has_value());
}

// Methods by the browser's Sec-Fetch-Site on the real listener: another site
// (another port of the same address included) is refused whatever the
// method, the user's own navigation, the pages' own requests and tools pass.
// Every answer forbids framing and carries a policy: the pages' own (inline
// elements allowed by their hashes), the strict one for the rest.
TEST_F(ServicoTest, ListenerDeConfiguracoesRecusaOutrosSitesEProibeMoldura) {
  Opcoes o;
  o.rotasConfig.emplace_back("GET /json", [](Resposta& w, const Requisicao&) {
    responderJSON(w, 200, json::Valor::Mapa({{"success", true}}));
  });
  iniciar(std::move(o));
  const std::string propria = "http://127.0.0.1:" + std::to_string(cfg_);
  struct Pedido {
    const char* metodo;
    const char* alvo;
    int status;  // when let through
    bool pagina;
  } pedidos[] = {
      {"GET", "/", 200, true},
      {"HEAD", "/", 200, true},
      {"GET", "/testar_biometria", 200, true},
      {"POST", "/config", 303, false},
      {"GET", "/json", 200, false},
      {"OPTIONS", "/", 405, false},
      {"DELETE", "/config", 405, false},
      {"GET", "/nada", 404, false},
  };
  const std::optional<std::string> sites[] = {std::nullopt, "none", "same-origin", "same-site",
                                              "cross-site"};
  for (const auto& p : pedidos) {
    for (const auto& site : sites) {
      SCOPED_TRACE(std::string(p.metodo) + " " + p.alvo + " " + site.value_or("(sem)"));
      const bool deFora = site == "same-site" || site == "cross-site";
      std::vector<std::pair<std::string, std::string>> cabecalhos;
      if (site) cabecalhos.emplace_back("Sec-Fetch-Site", *site);
      const bool post = p.metodo == std::string("POST");
      if (post) {
        cabecalhos.emplace_back("Origin", propria);
        cabecalhos.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      }
      auto r = Pedir(cfg_, false, p.metodo, p.alvo, cabecalhos,
                     post ? "backend_url=x&terminal_token=t" : "");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, deFora ? 403 : p.status);
      EXPECT_EQ(r->Cabecalho("X-Frame-Options"), "DENY");
      const std::string politica = r->Cabecalho("Content-Security-Policy").value_or("");
      if (p.pagina && !deFora) {
        EXPECT_TRUE(std::regex_match(
            politica, std::regex("default-src 'none'; style-src 'sha256-[A-Za-z0-9+/]{43}='"
                                 ".*; base-uri 'none'; frame-ancestors 'none'")))
            << politica;
        EXPECT_EQ(politica.find("unsafe"), std::string::npos) << politica;
      } else {
        EXPECT_EQ(politica, kPoliticaPadrao);
      }
    }
  }
  // A 431 comes from the transport before any handler: nothing to frame.
}

// A path that decodes to a line break and a log line's beginning stays in
// its request's line, and so does a registration number that holds one.
TEST_F(ServicoTest, TextoDeForaNaoForjaLinhaNoLog) {
  iniciar();
  auto r = Pedir(api_, true, "GET", "/x%0d%0a2026-01-01%2000:00:00.000%20[ERROR]%20forjada");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  auto m =
      Pedir(api_, true, "POST", "/marcar", {},
            R"({"matricula":"7\n2026-01-01 00:00:00.000 [ERROR] forjada na matricula","pin":"1"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  ASSERT_TRUE(logContem(R"(GET /x\r\n2026-01-01 00:00:00.000 [ERROR] forjada -> )"));
  ASSERT_TRUE(logContem(R"(marcação de 7\n2026-01-01 00:00:00.000 [ERROR] forjada na matricula )"));
  int comForjada = 0;
  std::istringstream linhas(lerLog());
  for (std::string linha; std::getline(linhas, linha);) {
    EXPECT_NE(linha.rfind("2026-01-01 00:00:00.000", 0), 0u) << linha;
    if (linha.find("forjada") == std::string::npos) continue;
    ++comForjada;
    EXPECT_TRUE(std::regex_search(linha, std::regex(R"(^\d{4}-\d{2}-\d{2} [0-9:.]{12} \[INFO\] )")))
        << linha;
  }
  // The request's line and the punch's; the punch's own request line says
  // only "POST /marcar".
  EXPECT_EQ(comForjada, 2);
}

// Past the bound of open connections a new one is closed unread, on both
// listeners; the ones open keep being served, and a place that a closed
// connection frees is taken again.
TEST_F(ServicoTest, ConexoesAlemDoLimiteSaoFechadasEAsAbertasSeguem) {
  Opcoes o;
  o.maximoConexoes = 3;
  iniciar(o);
  struct Caso {
    const char* nome;
    bool api;
    const char* alvo;
    int status;
  } casos[] = {
      {"API (TLS)", true, "/status", 200},
      {"configurações", false, "/testar_biometria", 200},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::uint16_t porta = c.api ? api_ : cfg_;
    const std::string pedido = teste::MontarPedido(porta, "GET", c.alvo, {}, {}, false);
    // Each one answered once, so the server holds all three.
    std::vector<std::unique_ptr<Conexao>> abertas;
    for (int i = 0; i < 3; ++i) {
      auto a = Conexao::Abrir(porta, c.api);
      ASSERT_TRUE(a);
      ASSERT_TRUE(a->Enviar(pedido));
      auto r = a->Ler();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      abertas.push_back(std::move(a));
    }
    // TLS: the handshake finds the connection closed. Plain: the request
    // gets no answer.
    auto excedente = Conexao::Abrir(porta, c.api);
    if (c.api) {
      EXPECT_FALSE(excedente);
    } else {
      ASSERT_TRUE(excedente);
      EXPECT_FALSE(excedente->Enviar(pedido) && excedente->Ler().has_value());
    }
    for (auto& a : abertas) {
      ASSERT_TRUE(a->Enviar(pedido));
      auto r = a->Ler();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
    }
    // The server sees the close on its own loop, a moment later.
    abertas.pop_back();
    EXPECT_TRUE(aguardar([&] {
      auto r = Pedir(porta, c.api, "GET", c.alvo);
      return r && r->status == c.status;
    }));
  }
}

// Every handler thread busy and no place left to wait: a request is
// answered 503 in the service's JSON shape, with the cross-origin headers
// the page needs to read it, and logged; its handler never runs.
TEST_F(ServicoTest, HandlersLotadosRespondem503EmJSON) {
  apoio::Portao portao;
  Opcoes o;
  o.maximoHandlers = 1;
  o.maximoEmEspera = 0;
  o.rotasAPI.emplace_back("GET /preso",
                          [passar = portao.Passagem()](Resposta& w, const Requisicao&) {
                            passar();
                            w.status = 204;
                          });
  iniciar(o);

  auto a = Conexao::Abrir(api_, true);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Enviar(teste::MontarPedido(api_, "GET", "/preso", {}, {}, false)));
  ASSERT_TRUE(portao.EsperarEntradas(1));
  auto r = Pedir(api_, true, "GET", "/preso", {{"Origin", kOrigem}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->corpo,
            "{\"message\":\"agente ocupado — tente novamente em instantes\",\"success\":false}\n");
  EXPECT_EQ(r->Cabecalho("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->Cabecalho("Access-Control-Allow-Origin"), kOrigem);
  // The first request is still in its handler: the line is the refused one's.
  EXPECT_TRUE(logContem("GET /preso -> "));

  portao.Abrir();
  auto ra = a->Ler();
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->status, 204);
  EXPECT_EQ(portao.Entradas(), 1);
}

// A punch past the queue's reserve is refused with 507 and a clear
// message, logged, and leaves nothing in the queue folder; at the bound
// exactly, or when the free space cannot be read, it is queued. Steps of
// one queue, in order.
TEST_F(ServicoTest, ReservaDaFilaRecusaSemEscreverNada) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  std::atomic<std::uint64_t> livre{1024 * kMiB};
  std::atomic<bool> sondaFalha{false};
  agente_.partes.reserva.maximoItens = 3;
  agente_.partes.reserva.livreMinimo = 64 * kMiB;
  agente_.partes.reserva.espacoLivre = [&](const fs::path& pasta) -> Resultado<std::uint64_t> {
    EXPECT_EQ(pasta, fila());
    if (sondaFalha.load()) return Falha("sonda indisponível");
    return livre.load();
  };
  iniciar();
  // The count of items is taken from memory only; without the folder's
  // watch (Windows, for now) only the free space bounds the queue.
#ifdef _WIN32
  const bool contagemEmMemoria = false;
#else
  const bool contagemEmMemoria = true;
  // As the agent's first status request or punch would.
  agente_.sincronizacao.Contador().Iniciar();
  ASSERT_TRUE(aguardar([&] { return agente_.sincronizacao.Contador().Pronto(); }));
#endif
  const std::string semEspaco =
      "{\"message\":\"sem espaço para registrar a marcação localmente\",\"success\":false}\n";
  struct Passo {
    const char* nome;
    std::uint64_t livre;
    bool sondaFalha;
    int status;
    const char* log;  // the refusal's log line, for a refused punch
  } passos[] = {
      {"espaço de sobra", 1024 * kMiB, false, 200, nullptr},
      {"exatamente a reserva", 64 * kMiB, false, 200, nullptr},
      {"um byte abaixo da reserva", 64 * kMiB - 1, false, 507,
       "recusada: espaço livre em disco abaixo da reserva: 63 MiB livres (reserva 64 MiB)"},
      {"sonda sem resposta", 0, true, 200, nullptr},
      {"fila com o máximo de itens", 1024 * kMiB, false, 507,
       "recusada: fila local cheia: 3 marcações pendentes (limite 3)"},
  };
  // Made by the first punch; listed before it.
  fs::create_directories(fila());
  int matricula = 100;
  for (const auto& p : passos) {
    SCOPED_TRACE(p.nome);
    if (p.log != nullptr && std::string_view(p.log).find("fila local") != std::string_view::npos &&
        !contagemEmMemoria) {
      continue;
    }
    livre = p.livre;
    sondaFalha = p.sondaFalha;
    std::set<std::string> antes;
    for (const auto& e : fs::directory_iterator(fila())) antes.insert(e.path().filename().string());
    const std::string m = std::to_string(++matricula);
    auto r = Pedir(api_, true, "POST", "/marcar", {{"Origin", kOrigem}},
                   R"({"matricula":")" + m + R"(","pin":"1"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, p.status) << r->corpo;
    if (p.status == 200) continue;
    EXPECT_EQ(r->corpo, semEspaco);
    EXPECT_EQ(r->Cabecalho("Access-Control-Allow-Origin"), kOrigem);
    EXPECT_TRUE(logContem("[ERROR] marcação de " + m + " " + p.log));
    std::set<std::string> depois;
    for (const auto& e : fs::directory_iterator(fila()))
      depois.insert(e.path().filename().string());
    EXPECT_EQ(depois, antes);
  }
  EXPECT_EQ(pendentes(), 3);
}

}  // namespace
}  // namespace zunaro::server

namespace zunaro::server {
namespace {

// The road of one punch: HTTPS request -> queue file -> background pass ->
// a real local backend receives the form -> the file is gone -> status 0.
TEST_F(ServicoTest, MarcacaoChegaAoBackendEDeixaAFila) {
  sincronizacao::teste::BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  std::string url = backend.URL("aceitar");
  configurar("token-e2e", {kOrigem}, url);
  iniciar();

  auto r = Pedir(api_, true, "POST", "/marcar",
                 {{"Origin", kOrigem}, {"Content-Type", "application/json"}},
                 R"({"matricula":"777","pin":"4321"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->corpo;
  EXPECT_EQ(r->Cabecalho("Access-Control-Allow-Origin"), kOrigem);

  ASSERT_TRUE(aguardar([&] { return !backend.Recebidas().empty(); }, 30s));
  auto recebida = backend.Recebidas().front();
  EXPECT_EQ(recebida.metodo, "POST");
  EXPECT_NE(recebida.corpo.find("matricula=777"), std::string::npos) << recebida.corpo;
  EXPECT_NE(recebida.corpo.find("pin=4321"), std::string::npos);
  EXPECT_NE(recebida.corpo.find("token=token-e2e"), std::string::npos);

  ASSERT_TRUE(aguardar([this] { return pendentes() == 0; }, 30s));
  // The count in memory follows the file's move a moment after the folder.
  const std::string semPendentes =
      "{\"marcacoes_pendentes\":0,\"pareado\":true,\"status\":\"ativo\",\"versao\":\"1.0.0\"}\n";
  auto corpoDoStatus = [&] {
    auto st = Pedir(api_, true, "GET", "/status");
    return st ? st->corpo : std::string();
  };
  aguardar([&] { return corpoDoStatus() == semPendentes; }, 10s);
  EXPECT_EQ(corpoDoStatus(), semPendentes);
}

// Punches that waited while the agent was unpaired go as soon as a token is
// saved, not at the next tick (no tick runs in this test).
TEST_F(ServicoTest, SalvarTokenEnviaOQueEsperava) {
  sincronizacao::teste::BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  const std::string url = backend.URL("aceitar");
  configurar("", {kOrigem}, url);
  fs::create_directories(fila());
  auto item = fila::Enfileirar(fila(), *agente_.protetor, "555", "1", tempo::Agora());
  ASSERT_TRUE(item.has_value()) << item.error().Mensagem();
  iniciar();
  auto r =
      Pedir(cfg_, false, "POST", "/config", {{"Content-Type", "application/x-www-form-urlencoded"}},
            "backend_url=" + sincronizacao::CodificarValor(url) + "&terminal_token=novo");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 303);
  ASSERT_TRUE(aguardar([&] { return !backend.Recebidas().empty(); }, 30s));
  EXPECT_NE(backend.Recebidas().front().corpo.find("token=novo"), std::string::npos);
  EXPECT_TRUE(aguardar([this] { return pendentes() == 0; }, 30s));
}

// The status answer's count comes from memory once the queue's watch is up:
// a punch counts at once, and files added or removed by hand are seen
// without any request reading the folder.
TEST_F(ServicoTest, StatusContaPelaMemoriaESegueAPasta) {
#ifdef _WIN32
  GTEST_SKIP() << "a pasta da fila ainda não tem vigia no Windows: cada contagem lê a pasta";
#endif
  iniciar();
  auto contagem = [&]() -> std::string {
    auto st = Pedir(api_, true, "GET", "/status");
    if (!st) return "sem resposta";
    auto p = st->corpo.find("\"marcacoes_pendentes\":");
    if (p == std::string::npos) return st->corpo;
    return st->corpo.substr(p + 22, st->corpo.find(',', p) - p - 22);
  };
  EXPECT_EQ(contagem(), "0");
  ASSERT_TRUE(aguardar([&] { return agente_.sincronizacao.Contador().Pronto(); }));

  auto r = Pedir(api_, true, "POST", "/marcar", {}, R"({"matricula":"12","pin":"3"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->corpo;
  EXPECT_EQ(contagem(), "1") << "the punch counts before any event of the watch";

  fs::path arquivo;
  for (const auto& e : fs::directory_iterator(fila())) arquivo = e.path();
  ASSERT_FALSE(arquivo.empty());
  fs::copy_file(arquivo, fila() / "feito_a_mao.json");
  EXPECT_TRUE(aguardar([&] { return contagem() == "2"; }));
  fs::remove(arquivo);
  fs::remove(fila() / "feito_a_mao.json");
  EXPECT_TRUE(aguardar([&] { return contagem() == "0"; }));
}

// Parar ends a pass that waits on a slow backend instead of waiting for it:
// the stop stays within its deadline, the pass says it was interrupted, and
// the punch stays queued for the next start.
TEST_F(ServicoTest, PararInterrompePassagemPresaNoBackend) {
  sincronizacao::teste::BackendLocal backend;  // "lento" answers after 20 s
  ASSERT_TRUE(backend.Ativo());
  configurar("token-lento", {kOrigem}, backend.URL("lento"));
  // The log is the suite's: an earlier test's pass may have said anything.
  const auto desde = lerLog().size();
  iniciar();
  auto r = Pedir(api_, true, "POST", "/marcar", {}, R"({"matricula":"55","pin":"1"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->corpo;
  ASSERT_TRUE(aguardar([&] { return !backend.Recebidas().empty(); }, 30s));

  auto inicio = Relogio::now();
  servico_->Parar();
  EXPECT_LT(Relogio::now() - inicio, 5s);
  EXPECT_FALSE(agente_.sincronizacao.Ocupada());
  EXPECT_TRUE(logContem("sincronização: passagem interrompida pelo encerramento do agente"));
  EXPECT_EQ(lerLog().find("backend ainda inalcançável", desde), std::string::npos);
  EXPECT_EQ(pendentes(), 1);
  ASSERT_EQ(https_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(https_.get().has_value());
  http_.wait_for(10s);
  servico_.reset();
}

}  // namespace
}  // namespace zunaro::server
