// HTTP/2 on the API listener, over real sockets and a real TLS handshake:
// curl and nghttp must get what HTTP/1.1 clients get, and the connection
// limits hold in their HTTP/2 sense.

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "apoio/agente_de_teste.hpp"
#include "apoio/portao.hpp"
#include "apoio/sistema.hpp"
#include "cliente_h2.hpp"
#include "config/config.hpp"
#include "erro/ascii.hpp"
#include "fila/fila.hpp"
#include "logger/logger.hpp"
#include "server/server.hpp"

namespace zunaro::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using teste::Campos;
using teste::ClienteH2;

fs::path raizTeste;
const char* kOrigem = "https://ponto.exemplo.com.br";

std::string lerLog() {
  std::ifstream f(raizTeste / "logs" / "agente.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

template <class F>
bool aguardar(F&& condicao, std::chrono::milliseconds limite = 15s) {
  auto fim = Relogio::now() + limite;
  while (Relogio::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condicao();
}

// curl, nghttp and h2load (Debian's curl and nghttp2-client) run beside the
// test on Linux; the Windows build has none of them (tests/http2/CMakeLists.txt).
#ifdef ZUNARO_SEM_FERRAMENTAS_H2
constexpr bool kFerramentas = false;
std::string rodar(const std::string&) {
  return {};
}
#else
constexpr bool kFerramentas = true;
std::string rodar(const std::string& comando) {
  std::string saida;
  FILE* p = ::popen(comando.c_str(), "r");
  if (p == nullptr) return saida;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) saida.append(buf.data(), n);
  ::pclose(p);
  return saida;
}
#endif

// What a client saw, in a form both protocols share: status, header fields
// (lower-case names, sorted, without the ones that only describe an HTTP/1.1
// connection) and body, with capture times masked.
struct Visto {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> campos;
  std::string corpo;
  std::string versao;
};

std::string mascarar(std::string s) {
  static const std::regex data(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_replace(s, data, "AAAA-MM-DD hh:mm:ss");
}

std::string baixa(std::string s) {
  return ascii::Minusculas(s);
}

bool deConexao(const std::string& nome) {
  return nome == "connection" || nome == "keep-alive" || nome == "transfer-encoding";
}

// `curl -i` output: status line, fields, blank line, body.
Visto lerCurl(const std::string& saida) {
  Visto v;
  auto fimCabecalho = saida.find("\r\n\r\n");
  if (fimCabecalho == std::string::npos) return v;
  std::istringstream linhas(saida.substr(0, fimCabecalho));
  std::string linha;
  std::getline(linhas, linha);
  std::istringstream primeira(linha);
  primeira >> v.versao >> v.status;
  while (std::getline(linhas, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    auto dp = linha.find(':');
    if (dp == std::string::npos) continue;
    auto nome = baixa(linha.substr(0, dp));
    auto valor = linha.substr(dp + 1);
    valor.erase(0, valor.find_first_not_of(' '));
    if (!deConexao(nome)) v.campos.emplace_back(nome, valor);
  }
  std::sort(v.campos.begin(), v.campos.end());
  v.corpo = mascarar(saida.substr(fimCabecalho + 4));
  return v;
}

struct Caso {
  const char* nome;
  const char* metodo;
  const char* caminho;
  Campos cabecalhos;
  std::optional<std::string> corpo;
};

std::string aspas(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') {
      r += "'\\''";
    } else {
      r += c;
    }
  }
  return r + "'";
}

Visto porCurl(std::uint16_t porta, const Caso& c, bool h2, const fs::path& dir) {
  std::string cmd = std::string("curl -sk -i --max-time 20 ") + (h2 ? "--http2" : "--http1.1");
  if (std::string(c.metodo) == "HEAD") {
    cmd += " -I";
  } else {
    cmd += std::string(" -X ") + c.metodo;
  }
  for (const auto& [n, v] : c.cabecalhos) cmd += " -H " + aspas(n + ": " + v);
  if (c.corpo) {
    auto arq = dir / "corpo.bin";
    std::ofstream(arq, std::ios::binary) << *c.corpo;
    cmd += " --data-binary @" + arq.string();
  }
  cmd += " https://127.0.0.1:" + std::to_string(porta) + c.caminho;
  return lerCurl(rodar(cmd + " 2>/dev/null"));
}

// nghttp: the received fields come from its verbose trace, the body from a
// second, quiet run.
Visto porNghttp(std::uint16_t porta, const Caso& c, const fs::path& dir) {
  std::string base = "nghttp --timeout=20";
  if (std::string(c.metodo) != "GET" && std::string(c.metodo) != "POST") {
    base += std::string(" -H ") + aspas(std::string(":method: ") + c.metodo);
  }
  for (const auto& [n, v] : c.cabecalhos) base += " -H " + aspas(n + ": " + v);
  if (c.corpo) {
    auto arq = dir / "corpo.bin";
    std::ofstream(arq, std::ios::binary) << *c.corpo;
    base += " -d " + arq.string();
    if (std::string(c.metodo) != "POST") {
      base += std::string(" -H ") + aspas(std::string(":method: ") + c.metodo);
    }
  }
  const std::string url = " https://127.0.0.1:" + std::to_string(porta) + c.caminho;
  Visto v;
  v.versao = "h2";
  std::istringstream traco(rodar(base + " -v" + url + " 2>/dev/null"));
  static const std::regex recv(R"(recv \(stream_id=13\) ([^:]*|:status): (.*)$)");
  std::string linha;
  while (std::getline(traco, linha)) {
    std::smatch m;
    if (!std::regex_search(linha, m, recv)) continue;
    if (m[1] == ":status") {
      v.status = std::stoi(m[2]);
    } else {
      v.campos.emplace_back(m[1], m[2]);
    }
  }
  std::sort(v.campos.begin(), v.campos.end());
  v.corpo = mascarar(rodar(base + url + " 2>/dev/null"));
  return v;
}

class H2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raizTeste = fs::temp_directory_path() / ("h2_test_" + std::to_string(std::random_device{}()));
    fs::remove_all(raizTeste);
    fs::create_directories(raizTeste / "logs");
    ASSERT_TRUE(logger::Iniciar(raizTeste / "logs").has_value());
  }
  static void TearDownTestSuite() {
    // The log file first: Windows removes no file that is still open.
    logger::Fechar();
    std::error_code ec;
    fs::remove_all(raizTeste, ec);
  }

  void SetUp() override {
    fs::remove_all(raizTeste / "dados");
    ASSERT_TRUE(agente_.config.Carregar().has_value());
    config::Config c = *agente_.config.Atual();
    c.TerminalToken = "token-h2";
    c.OrigensPermitidas = json::ListaDeTextos{true, {kOrigem}};
    c.BackendURL = "http://127.0.0.1:9";
    ASSERT_TRUE(agente_.config.Salvar(c).has_value());
  }
  void TearDown() override {
    if (servico_) parar();
    agente_.sincronizacao.Parar();
  }

  void iniciar(Opcoes o = {}, bool donoDoSistema = true) {
    // Wine names no owner for a connection: there every connection would be
    // refused.
    if (donoDoSistema && apoio::SobWine()) {
      o.mesmoUsuario = [](auto, auto) -> Resultado<bool> { return true; };
    }
    auto s = Servico::Novo(agente_.partes, *agente_.Dados(), std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
    servico_ = std::move(*s);
    https_ = std::async(std::launch::async, [this] { return servico_->Iniciar("0"); });
    ASSERT_TRUE(aguardar([&] { return servico_->PortaHTTPS() != 0; }));
    porta_ = servico_->PortaHTTPS();
  }
  // Hooks and handlers that use a test's locals must be gone before those
  // locals are, and TearDown runs after them: a guard declared after them
  // stops the service when the test's scope ends, however it ends.
  auto PararNoFim() {
    struct Guarda {
      H2Test* t;
      ~Guarda() {
        if (t->servico_) t->parar();
      }
    };
    return Guarda{this};
  }

  void parar() {
    servico_->Parar();
    ASSERT_EQ(https_.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(https_.get().has_value());
    servico_.reset();
  }

  apoio::AgenteDeTeste agente_{raizTeste / "dados"};
  std::unique_ptr<Servico> servico_;
  std::future<Status> https_;
  std::uint16_t porta_ = 0;
};

TEST_F(H2Test, CurlENghttpRecebemOMesmoQueHTTP1) {
  if (!kFerramentas) GTEST_SKIP() << "curl e nghttp não existem nesta plataforma";
  iniciar();
  const std::string punch = R"({"matricula":"321","pin":"55"})";
  std::vector<Caso> casos = {
      {"status", "GET", "/status", {}, {}},
      {"status com origem", "GET", "/status", {{"Origin", kOrigem}}, {}},
      {"status origem recusada", "GET", "/status", {{"Origin", "https://mal.example"}}, {}},
      {"head status", "HEAD", "/status", {}, {}},
      {"marcar",
       "POST",
       "/marcar",
       {{"Origin", kOrigem}, {"Content-Type", "application/json"}},
       punch},
      {"marcar corpo ruim", "POST", "/marcar", {}, std::string("{")},
      {"marcar grande demais",
       "POST",
       "/marcar",
       {},
       R"({"matricula":"1","pin":")" + std::string(70 * 1024, '1') + "\"}"},
      {"leitores", "GET", "/leitores_biometricos", {{"Origin", kOrigem}}, {}},
      {"capturar", "POST", "/capturar_digital", {{"Origin", kOrigem}}, std::string("{}")},
      {"preflight permitido",
       "OPTIONS",
       "/marcar",
       {{"Origin", kOrigem}, {"Access-Control-Request-Method", "POST"}},
       {}},
      {"preflight recusado", "OPTIONS", "/marcar", {{"Origin", "https://mal.example"}}, {}},
      {"405 raiz", "GET", "/", {}, {}},
      {"405 metodo", "DELETE", "/status", {}, {}},
      {"405 desconhecido", "GET", "/nada/aqui?x=1", {}, {}},
  };
  const fs::path dir = raizTeste / "curl";
  fs::create_directories(dir);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto h1 = porCurl(porta_, c, false, dir);
    auto h2 = porCurl(porta_, c, true, dir);
    ASSERT_NE(h1.status, 0);
    EXPECT_EQ(h1.versao, "HTTP/1.1");
    EXPECT_EQ(h2.versao, "HTTP/2");
    EXPECT_EQ(h2.status, h1.status);
    EXPECT_EQ(h2.campos, h1.campos);
    EXPECT_EQ(h2.corpo, h1.corpo);
    if (std::string(c.metodo) != "HEAD") {
      auto ng = porNghttp(porta_, c, dir);
      EXPECT_EQ(ng.status, h1.status);
      EXPECT_EQ(ng.campos, h1.campos);
      EXPECT_EQ(ng.corpo, h1.corpo);
    }
  }
  // A 204 carries no length; every accepted punch (curl over both
  // protocols, the two nghttp runs) reached the queue.
  auto pre = porCurl(porta_, casos[9], true, dir);
  EXPECT_EQ(pre.status, 204);
  for (const auto& [n, v] : pre.campos) EXPECT_NE(n, "content-length");
  EXPECT_EQ(fila::Contar(agente_.CaminhoFila(), *agente_.protetor), 4);
  EXPECT_TRUE(aguardar([] { return lerLog().find("DELETE /status -> ") != std::string::npos; }));
}

TEST_F(H2Test, AlpnPrefereH2EAceitaHTTP1) {
  iniciar();
  struct Oferta {
    std::string alpn;
    const char* esperado;
  } ofertas[] = {
      {std::string("\x02h2\x08http/1.1", 12), "h2"},
      {std::string("\x08http/1.1\x02h2", 12), "h2"},
      {std::string("\x08http/1.1", 9), "http/1.1"},
      {std::string("\x02h2", 3), "h2"},
      {"", ""},
  };
  for (const auto& o : ofertas) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    if (!o.alpn.empty()) {
      SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(o.alpn.data()),
                          static_cast<unsigned>(o.alpn.size()));
    }
    BIO* bio = BIO_new_connect(("127.0.0.1:" + std::to_string(porta_)).c_str());
    SSL_set_bio(ssl, bio, bio);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const unsigned char* p = nullptr;
    unsigned n = 0;
    SSL_get0_alpn_selected(ssl, &p, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), o.esperado);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  if (!kFerramentas) return;
  // Clients without HTTP/2 still get HTTP/1.1.
  auto v =
      rodar("curl -sk -o /dev/null -w '%{http_version} %{http_code}' --http1.1 https://127.0.0.1:" +
            std::to_string(porta_) + "/status");
  EXPECT_EQ(v, "1.1 200");
  v = rodar("curl -sk -o /dev/null -w '%{http_version} %{http_code}' https://127.0.0.1:" +
            std::to_string(porta_) + "/status");
  EXPECT_EQ(v, "2 200");
}

TEST_F(H2Test, ListaDeCabecalhosGrandeDemaisRecebe431EAConexaoContinua) {
  iniciar();
  auto c = ClienteH2::Conectar(porta_);
  ASSERT_TRUE(c);
  // Three fields of 30,000 bytes: each one fine, the list too large.
  Campos grandes;
  for (int i = 0; i < 3; ++i)
    grandes.emplace_back("x-grande-" + std::to_string(i), std::string(30000, 'a'));
  auto id = c->Pedir("GET", "/grande-demais", grandes);
  ASSERT_TRUE(c->Esperar(id));
  EXPECT_EQ(c->Fluxo(id).status, 431);
  EXPECT_EQ(c->Fluxo(id).corpo, "431 Request Header Fields Too Large");
  EXPECT_EQ(c->MaxFluxosDoServidor(), 100u);

  // The same list with a body still coming: answered, the rest not wanted.
  auto comCorpo = c->Pedir("POST", "/marcar", grandes, std::string("{"), false);
  ASSERT_TRUE(c->Rodar([&] { return c->Fluxo(comCorpo).status != 0; }));
  EXPECT_EQ(c->Fluxo(comCorpo).status, 431);

  auto ok = c->Pedir("GET", "/status");
  ASSERT_TRUE(c->Esperar(ok));
  EXPECT_EQ(c->Fluxo(ok).status, 200);
  EXPECT_FALSE(c->GoawayRecebido());
  EXPECT_EQ(lerLog().find("/grande-demais"), std::string::npos);
}

// Who holds the other end is asked once per connection, however many
// streams it carries; another user's connection gets no TLS handshake.
TEST_F(H2Test, DonoDaOutraPontaPerguntadoUmaVezPorConexao) {
  std::atomic<int> perguntas{0};
  std::atomic<bool> mesmo{true};
  Opcoes o;
  o.mesmoUsuario = [&](std::string_view, std::string_view) -> Resultado<bool> {
    ++perguntas;
    return mesmo.load();
  };
  iniciar(o, false);
  auto fim = PararNoFim();
  for (int conexao = 1; conexao <= 2; ++conexao) {
    auto c = ClienteH2::Conectar(porta_);
    ASSERT_TRUE(c);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(c->Pedir("GET", "/status"));
    for (auto id : ids) {
      ASSERT_TRUE(c->Esperar(id));
      EXPECT_EQ(c->Fluxo(id).status, 200);
    }
    EXPECT_EQ(perguntas, conexao);
  }
  mesmo = false;
  EXPECT_FALSE(ClienteH2::Conectar(porta_));
  EXPECT_EQ(perguntas, 3);
}

TEST_F(H2Test, EnxurradaDeFluxosAlemDoLimite) {
  std::atomic<int> dentro{0};
  Opcoes o;
  o.rotasAPI.emplace_back("GET /preso", [&](Resposta& w, const Requisicao& r) {
    ++dentro;
    r.contexto->EsperarAte(Relogio::now() + 20s);
    w.status = 204;
  });
  iniciar(o);
  auto fim = PararNoFim();
  // A client that ignores the bound and holds every stream open: those
  // beyond it are refused (the client may retry them), the rest are served,
  // and so is everyone else meanwhile.
  {
    auto c = ClienteH2::Conectar(porta_, true);
    ASSERT_TRUE(c);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 250; ++i) ids.push_back(c->Pedir("GET", "/preso"));
    auto recusados = [&] {
      return std::count_if(ids.begin(), ids.end(), [&](auto id) {
        return c->Fluxo(id).fechado && c->Fluxo(id).codigo == 7;  // REFUSED_STREAM
      });
    };
    ASSERT_TRUE(c->Rodar([&] { return dentro.load() == 100 && recusados() == 150; }));
    auto outro = ClienteH2::Conectar(porta_);
    ASSERT_TRUE(outro);
    auto st = outro->Pedir("GET", "/status");
    ASSERT_TRUE(outro->Esperar(st));
    EXPECT_EQ(outro->Fluxo(st).status, 200);
    // Gone with 100 requests in handlers: every one of them is let go.
  }
  // A well-behaved client queues behind the bound: every request answered.
  {
    auto c = ClienteH2::Conectar(porta_);
    ASSERT_TRUE(c);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(c->Pedir("GET", "/status"));
    ASSERT_TRUE(c->Rodar(
        [&] {
          return std::all_of(ids.begin(), ids.end(), [&](auto id) { return c->Fluxo(id).fechado; });
        },
        60s));
    for (auto id : ids) EXPECT_EQ(c->Fluxo(id).status, 200);
  }
  if (!kFerramentas) return;
  auto s = rodar("h2load -n 2000 -c 2 -m 200 https://127.0.0.1:" + std::to_string(porta_) +
                 "/status 2>&1");
  EXPECT_NE(s.find("2000 succeeded"), std::string::npos) << s;
  EXPECT_NE(s.find("status codes: 2000 2xx"), std::string::npos) << s;
}

TEST_F(H2Test, ResetPerdaDeConexaoEParadaCancelamOContexto) {
  std::atomic<int> dentro{0}, cancelados{0};
  Opcoes o;
  o.rotasAPI.emplace_back("GET /lento", [&](Resposta& w, const Requisicao& r) {
    ++dentro;
    r.contexto->EsperarAte(Relogio::now() + 20s);
    if (r.contexto->Terminado()) ++cancelados;
    responderJSON(w, 200, json::Valor::Mapa({{"cancelado", r.contexto->Terminado()}}));
  });
  o.prazoEncerramento = 3000ms;
  iniciar(o);
  auto fim = PararNoFim();

  // RST_STREAM mid-request; the connection and its other streams go on.
  auto c = ClienteH2::Conectar(porta_);
  ASSERT_TRUE(c);
  auto lento = c->Pedir("GET", "/lento");
  ASSERT_TRUE(c->Rodar([&] { return dentro.load() == 1; }));
  c->Resetar(lento);
  ASSERT_TRUE(c->Rodar([&] { return cancelados.load() == 1; }, 10s));
  auto st = c->Pedir("GET", "/status");
  ASSERT_TRUE(c->Esperar(st));
  EXPECT_EQ(c->Fluxo(st).status, 200);

  // The connection lost.
  auto d = ClienteH2::Conectar(porta_);
  ASSERT_TRUE(d);
  d->Pedir("GET", "/lento");
  ASSERT_TRUE(d->Rodar([&] { return dentro.load() == 2; }));
  d->Derrubar();
  EXPECT_TRUE(aguardar([&] { return cancelados.load() == 2; }, 10s));

  // Parar: GOAWAY, the request in progress is told to give up and still
  // gets its answer; then the connection closes.
  auto e = c->Pedir("GET", "/lento");
  ASSERT_TRUE(c->Rodar([&] { return dentro.load() == 3; }));
  auto parada = std::async(std::launch::async, [this] { servico_->Parar(); });
  ASSERT_TRUE(c->Esperar(e));
  EXPECT_EQ(c->Fluxo(e).status, 200);
  EXPECT_EQ(c->Fluxo(e).corpo, "{\"cancelado\":true}\n");
  EXPECT_TRUE(c->Rodar([&] { return c->Fechada(); }, 10s) || c->Fechada());
  EXPECT_TRUE(c->GoawayRecebido());
  parada.get();
  ASSERT_EQ(https_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(https_.get().has_value());
  servico_.reset();
}

// A stream the client resets keeps its place in the connection's bound
// until its handler returns: open, reset and open again cannot start more
// handlers than the bound, however long they take. Once they return, the
// places are free again.
TEST_F(H2Test, FluxoResetadoOcupaSeuLugarAteOHandlerVoltar) {
  apoio::Portao portao;
  Opcoes o;
  // Stands for a handler that does not heed its context's cancellation.
  o.rotasAPI.emplace_back("GET /teimoso",
                          [passar = portao.Passagem()](Resposta& w, const Requisicao&) {
                            passar();
                            w.status = 204;
                          });
  iniciar(o);

  auto c = ClienteH2::Conectar(porta_);
  ASSERT_TRUE(c);
  const int limite = 100;  // the server's SETTINGS_MAX_CONCURRENT_STREAMS
  for (int i = 1; i <= limite; ++i) {
    auto id = c->Pedir("GET", "/teimoso");
    c->Rodar([] { return true; });  // sends the request
    ASSERT_TRUE(portao.EsperarEntradas(i, 20s)) << i;
    c->Resetar(id);
    ASSERT_TRUE(c->Esperar(id));
  }
  // Every place is held by a reset stream whose handler runs: refused,
  // the handler not started.
  auto recusado = c->Pedir("GET", "/teimoso");
  ASSERT_TRUE(c->Esperar(recusado));
  EXPECT_EQ(c->Fluxo(recusado).codigo, 7u);  // REFUSED_STREAM
  EXPECT_EQ(portao.Entradas(), limite);
  EXPECT_FALSE(c->GoawayRecebido());

  // The handlers return; their places are free, the connection serves again.
  ASSERT_TRUE(portao.Abrir());
  auto depois = c->Pedir("GET", "/teimoso");
  ASSERT_TRUE(c->Esperar(depois));
  EXPECT_EQ(c->Fluxo(depois).status, 204);
  EXPECT_EQ(portao.Entradas(), limite + 1);
}

TEST_F(H2Test, OcioPedidoLentoECorpoGrande) {
  Opcoes o;
  o.prazoOcioso = 1000ms;
  o.prazoRequisicao = 1000ms;
  o.prazoCabecalhos = 1000ms;
  iniciar(o);

  // A request whose body never ends: its stream is reset at the request
  // limit; the connection stays.
  auto c = ClienteH2::Conectar(porta_);
  ASSERT_TRUE(c);
  auto inicio = Relogio::now();
  auto preso = c->Pedir("POST", "/marcar", {}, std::string("{\"matri"), false);
  ASSERT_TRUE(c->Esperar(preso, 10s));
  EXPECT_GE(Relogio::now() - inicio, 900ms);
  EXPECT_EQ(c->Fluxo(preso).status, 0);
  EXPECT_NE(c->Fluxo(preso).codigo, 0u);

  // Idle after the last stream: GOAWAY, then closed.
  auto ok = c->Pedir("GET", "/status");
  ASSERT_TRUE(c->Esperar(ok));
  inicio = Relogio::now();
  EXPECT_TRUE(c->Rodar([&] { return c->Fechada(); }, 10s) || c->Fechada());
  EXPECT_TRUE(c->GoawayRecebido());
  auto decorrido = Relogio::now() - inicio;
  EXPECT_GE(decorrido, 900ms);
  EXPECT_LT(decorrido, 8s);
}

}  // namespace
}  // namespace zunaro::server
