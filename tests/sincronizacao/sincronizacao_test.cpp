#include "sincronizacao/sincronizacao.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "apoio/sistema.hpp"
#include "backend_local.hpp"
#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "sincronizacao/textos.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::sincronizacao {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using teste::BackendLocal;
using teste::Tls;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kPendente1 = "INFO sincronização: 1 marcação(ões) pendente(s) na fila off-line";

// 2026-12-14T17:30:12.1234567-03:00
tempo::Instante Exemplo(int segundos = 0) {
  tempo::Instante t;
  t.utc = sys_days{year{2026} / 12 / 14} + hours{20} + minutes{30} + seconds{12 + segundos} +
          nanoseconds{123456700};
  t.deslocamento = hours{-3};
  return t;
}

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The client asks for gzip only when its libcurl can decompress it; the
// libcurl of both builds must.
bool PedeGzip() {
  return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
}

bool Inalcancavel(const std::string& linha) {
  return linha.starts_with("WARN sincronização: backend ainda inalcançável (") &&
         linha.ends_with(") — tentando de novo no próximo ciclo");
}

class EnviadorRoteirizado : public Enviador {
 public:
  using Funcao = std::function<Resultado<RespostaAPI>(const config::Config&, const fila::Item&)>;
  explicit EnviadorRoteirizado(Funcao f) : f_(std::move(f)) {}
  Resultado<RespostaAPI> enviar(const config::Config& cfg, const fila::Item& item) override {
    return f_(cfg, item);
  }

 private:
  Funcao f_;
};

template <class F>
bool Aguardar(F&& condicao, milliseconds limite = seconds(30)) {
  const auto fim = steady_clock::now() + limite;
  while (steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return condicao();
}

class SincronizacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sincronizacao_test_" + std::to_string(std::random_device{}()) + "_" +
            std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Registro Captura() {
    auto guardar = [this](const char* nivel) {
      return [this, nivel](std::string_view l) {
        std::lock_guard t(mutex_);
        linhas_.push_back(std::string(nivel) + " " + std::string(l));
      };
    };
    return Registro{guardar("INFO"), guardar("WARN"), guardar("ERROR")};
  }
  std::vector<std::string> Linhas() {
    std::lock_guard t(mutex_);
    auto l = std::move(linhas_);
    linhas_.clear();
    return l;
  }
  std::unique_ptr<Sincronizador> Com(std::shared_ptr<Enviador> e) {
    return std::make_unique<Sincronizador>(
        std::move(e), [d = dir_]() -> Resultado<fs::path> { return d; }, protetor_, Captura());
  }
  // The agent's synchronization over this queue; `atual` gives the record
  // of a tick.
  std::unique_ptr<Sincronizacao> Agente(std::shared_ptr<Enviador> e,
                                        Sincronizacao::RegistroAtual atual = {}) {
    return std::make_unique<Sincronizacao>(
        std::move(e), [d = dir_]() -> Resultado<fs::path> { return d; }, protetor_, Captura(),
        std::move(atual));
  }
  std::int64_t Contar() const { return fila::Contar(dir_, *protetor_); }
  Resultado<std::vector<fila::Item>> Listar() const { return fila::Listar(dir_, *protetor_); }
  std::unique_ptr<Sincronizador> ComCliente(OpcoesCliente op = {}) {
    if (op.ArquivoCA.empty()) op.ArquivoCA = BackendLocal::ArquivoCA();
    return Com(std::make_shared<ClienteHTTP>(op));
  }
  fila::Item Enfileirar(const std::string& matricula, const std::string& pin,
                        tempo::Instante t = Exemplo()) {
    auto r = fila::Enfileirar(dir_, *protetor_, matricula, pin, t);
    EXPECT_TRUE(r.has_value());
    return r.value_or(fila::Item{});
  }
  static config::Config Cfg(std::string url, std::string token = "tok-123") {
    config::Config c;
    c.BackendURL = std::move(url);
    c.TerminalToken = std::move(token);
    return c;
  }

  const std::shared_ptr<const protecao::Protetor> protetor_ =
      std::make_shared<fila::teste::ProtetorDeTeste>();
  fs::path dir_;
  std::mutex mutex_;
  std::vector<std::string> linhas_;
};

// ---------------------------------------------------------------- wire format

TEST(FormularioTest, CodificacaoComoFormulario) {
  struct {
    std::string_view valor, esperado;
  } casos[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {" ", "+"},
      {"a b:c&d=e+f", "a+b%3Ac%26d%3De%2Bf"},
      {"100%", "100%25"},
      {"/?#[]@!$'()*,;", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B"},
      {"ção", "%C3%A7%C3%A3o"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : casos) EXPECT_EQ(CodificarValor(c.valor), c.esperado) << c.valor;
}

TEST(FormularioTest, EnderecoSemBarrasFinais) {
  for (std::string_view base : {"http://h:1", "http://h:1/", "http://h:1///"}) {
    EXPECT_EQ(EnderecoBackend(base), "http://h:1/independentes/ponto/api.php") << base;
  }
  EXPECT_EQ(EnderecoBackend("https://h/app//"), "https://h/app/independentes/ponto/api.php");
  EXPECT_EQ(EnderecoBackend(""), "/independentes/ponto/api.php");
}

TEST(FormularioTest, DecodificacaoDaResposta) {
  struct {
    std::string_view corpo;
    bool ok;
    bool success;
    std::string_view message;
  } casos[] = {
      {R"({"success":true,"message":"ok"})", true, true, "ok"},
      {R"({"SUCCESS":false,"Message":"PIN inválido","outro":[1,{}]})", true, false, "PIN inválido"},
      {R"({"message":"só mensagem"})", true, false, "só mensagem"},
      {R"({"success":null,"message":null})", true, false, ""},
      {"null", true, false, ""},
      {R"( {"success":true} resto que não é lido {)", true, true, ""},
      {"", false, false, ""},
      {"   ", false, false, ""},
      {"<html>erro</html>", false, false, ""},
      {R"({"success":"true"})", false, false, ""},
      {R"({"success":1})", false, false, ""},
      {R"({"message":5})", false, false, ""},
      {"[true]", false, false, ""},
      {R"("texto")", false, false, ""},
      {R"({"success":tru)", false, false, ""},
  };
  for (const auto& c : casos) {
    auto r = DecodificarResposta(c.corpo);
    ASSERT_EQ(r.has_value(), c.ok) << c.corpo;
    if (r) {
      EXPECT_EQ(r->Success, c.success) << c.corpo;
      EXPECT_EQ(r->Message, c.message) << c.corpo;
    }
  }
}

// ------------------------------------------------------- pass, real backend

TEST_F(SincronizacaoTest, AceiteApagaEEnviaOFormularioExato) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  Enfileirar("a b:c&d=e+f", "1 2%ç");
  auto s = ComCliente();
  s->passar(Cfg(backend.URL("aceitar") + "///", "t/ok~._- ü"));

  EXPECT_THAT(Linhas(), ElementsAre(kPendente1,
                                    "INFO sincronização: marcação de a b:c&d=e+f (capturada "
                                    "2026-12-14T17:30:12-03:00) sincronizada com sucesso"));
  EXPECT_EQ(Contar(), 0);
  auto r = backend.Recebidas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].metodo, "POST");
  EXPECT_EQ(r[0].caminho, "/aceitar/independentes/ponto/api.php");
  EXPECT_EQ(r[0].Cabecalho("content-type"), "application/x-www-form-urlencoded");
  ASSERT_TRUE(PedeGzip()) << "a libcurl deste build não descomprime gzip";
  EXPECT_THAT(r[0].Cabecalho("accept-encoding"), HasSubstr("gzip"));
  EXPECT_EQ(r[0].corpo,
            "acao=identificar_e_marcar&data_hora_offline=2026-12-14+17%3A30%3A12"
            "&matricula=a+b%3Ac%26d%3De%2Bf&pin=1+2%25%C3%A7&token=t%2Fok~._-+%C3%BC");
}

TEST_F(SincronizacaoTest, RejeitadaCincoVezesENuncaMais) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  const fila::Item item = Enfileirar("1234", "9");
  auto s = ComCliente();
  const auto cfg = Cfg(backend.URL("rejeitar"));

  s->passar(cfg);
  EXPECT_THAT(
      Linhas(),
      ElementsAre(kPendente1,
                  "WARN sincronização: marcação de 1234 rejeitada pelo servidor: PIN inválido"));
  const std::string arquivo = Ler(fila::caminho(dir_, item.ID));
  EXPECT_THAT(arquivo, HasSubstr("\"tentativas\": 1,\n  \"ultimo_erro\": \"PIN inválido\"\n}"));

  for (int i = 0; i < 6; ++i) s->passar(cfg);
  EXPECT_EQ(backend.Recebidas().size(), 5u);
  auto itens = Listar();
  ASSERT_TRUE(itens && itens->size() == 1u);
  EXPECT_EQ((*itens)[0].Tentativas, 5);
  // The last two passes still report the item as pending, and say nothing else.
  auto linhas = Linhas();
  ASSERT_GE(linhas.size(), 2u);
  EXPECT_EQ(linhas[linhas.size() - 1], kPendente1);
  EXPECT_EQ(linhas[linhas.size() - 2], kPendente1);
}

enum class Desfecho { Aceita, Rejeitada, Inalcancavel };

TEST_F(SincronizacaoTest, RespostasDoBackend) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  struct Caso {
    const char* comportamento;
    Desfecho desfecho;
    std::string mensagem;
    std::vector<std::string> metodos;  // what the server saw, in order
  };
  const std::vector<Caso> casos = {
      {"aceitar", Desfecho::Aceita, "", {"POST"}},
      {"com-sobra", Desfecho::Aceita, "", {"POST"}},
      {"gzip", Desfecho::Aceita, "", {"POST"}},
      {"rejeitar", Desfecho::Rejeitada, "PIN inválido", {"POST"}},
      {"sem-success", Desfecho::Rejeitada, "matrícula desconhecida", {"POST"}},
      {"nulo", Desfecho::Rejeitada, "", {"POST"}},
      {"success-texto", Desfecho::Inalcancavel, "", {"POST"}},
      {"vazio", Desfecho::Inalcancavel, "", {"POST"}},
      {"derrubar", Desfecho::Inalcancavel, "", {}},
      // Every redirect repeats the POST with the punch: a GET without it
      // would have the backend judge an empty request.
      {"redir301", Desfecho::Aceita, "", {"POST", "POST"}},
      {"redir302", Desfecho::Aceita, "", {"POST", "POST"}},
      {"redir303", Desfecho::Aceita, "", {"POST", "POST"}},
      {"redir307", Desfecho::Aceita, "", {"POST", "POST"}},
      {"redir308", Desfecho::Aceita, "", {"POST", "POST"}},
      // Ten redirects are followed, the eleventh answer ends the exchange.
      {"redir-ciclo",
       Desfecho::Inalcancavel,
       "",
       {"POST", "POST", "POST", "POST", "POST", "POST", "POST", "POST", "POST", "POST", "POST"}},
      {"redir-arquivo", Desfecho::Inalcancavel, "", {"POST"}},
      // The backend's verdict comes with a success or a refusal of the
      // punch; any other code says nothing of it, whatever the body says,
      // and the warning names the code and the backend's words.
      {"status-200", Desfecho::Rejeitada, "resposta 200", {"POST"}},
      {"status-201", Desfecho::Rejeitada, "resposta 201", {"POST"}},
      {"status-409", Desfecho::Rejeitada, "resposta 409", {"POST"}},
      {"status-422", Desfecho::Rejeitada, "resposta 422", {"POST"}},
      {"status-300", Desfecho::Inalcancavel, "HTTP 300: resposta 300", {"POST"}},
      {"status-302", Desfecho::Inalcancavel, "HTTP 302: resposta 302", {"POST"}},
      {"status-401", Desfecho::Inalcancavel, "HTTP 401: resposta 401", {"POST"}},
      {"status-403", Desfecho::Inalcancavel, "HTTP 403: resposta 403", {"POST"}},
      {"status-404", Desfecho::Inalcancavel, "HTTP 404: resposta 404", {"POST"}},
      {"status-408", Desfecho::Inalcancavel, "HTTP 408: resposta 408", {"POST"}},
      {"status-429", Desfecho::Inalcancavel, "HTTP 429: resposta 429", {"POST"}},
      {"status-500", Desfecho::Inalcancavel, "HTTP 500: resposta 500", {"POST"}},
      {"status-503", Desfecho::Inalcancavel, "HTTP 503: resposta 503", {"POST"}},
      {"html500", Desfecho::Inalcancavel, "o backend respondeu HTTP 500)", {"POST"}},
  };
  auto s = ComCliente();
  size_t vistas = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.comportamento);
    const fila::Item item = Enfileirar("1234", "9");
    const std::string antes = Ler(fila::caminho(dir_, item.ID));
    s->passar(Cfg(backend.URL(c.comportamento)));
    auto linhas = Linhas();
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_EQ(linhas[0], kPendente1);
    auto itens = Listar();
    ASSERT_TRUE(itens.has_value());
    switch (c.desfecho) {
      case Desfecho::Aceita:
        EXPECT_THAT(linhas[1], StartsWith("INFO sincronização: marcação de 1234 (capturada"));
        EXPECT_TRUE(itens->empty());
        break;
      case Desfecho::Rejeitada:
        EXPECT_EQ(linhas[1],
                  "WARN sincronização: marcação de 1234 rejeitada pelo servidor: " + c.mensagem);
        ASSERT_EQ(itens->size(), 1u);
        EXPECT_EQ((*itens)[0].Tentativas, 1);
        EXPECT_EQ((*itens)[0].UltimoErro, c.mensagem);
        break;
      case Desfecho::Inalcancavel:
        EXPECT_TRUE(Inalcancavel(linhas[1])) << linhas[1];
        EXPECT_THAT(linhas[1], HasSubstr(c.mensagem));
        EXPECT_EQ(Ler(fila::caminho(dir_, item.ID)), antes);
        break;
    }
    auto recebidas = backend.Recebidas();
    std::vector<teste::Requisicao> novas(recebidas.begin() + static_cast<long>(vistas),
                                         recebidas.end());
    vistas = recebidas.size();
    if (std::string_view(c.comportamento) == "derrubar") {
      // libcurl may retry once on a fresh connection when a reused one dies.
      EXPECT_GE(novas.size(), 1u);
    } else {
      std::vector<std::string> metodos;
      for (const auto& q : novas) metodos.push_back(q.metodo);
      EXPECT_EQ(metodos, c.metodos);
      for (const auto& q : novas) {
        EXPECT_EQ(q.metodo, "POST");
        EXPECT_EQ(q.corpo, novas[0].corpo);
      }
      if (novas.size() == 2) {
        EXPECT_EQ(novas[1].caminho, "/aceitar/independentes/ponto/api.php");
      }
    }
    if (c.comportamento == std::string_view("gzip")) {
      EXPECT_THAT(novas[0].Cabecalho("accept-encoding"), HasSubstr("gzip"));
    }
    for (const auto& i : *itens) ASSERT_TRUE(arquivo::RemoverSeExistir(fila::caminho(dir_, i.ID)));
  }
}

TEST_F(SincronizacaoTest, RespostaLentaPassaDoLimite) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  const fila::Item item = Enfileirar("1234", "9");
  const std::string antes = Ler(fila::caminho(dir_, item.ID));
  OpcoesCliente op;
  op.Limite = milliseconds{300};
  auto s = ComCliente(op);
  s->passar(Cfg(backend.URL("lento")));
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_TRUE(Inalcancavel(linhas[1])) << linhas[1];
  EXPECT_EQ(Ler(fila::caminho(dir_, item.ID)), antes);
}

// The send's task (where a pass reads its next item) runs once per send,
// whatever the outcome; on an open connection it runs while the backend has
// the request, so the answer is read after it.
TEST_F(SincronizacaoTest, TarefaDoEnvioUmaVezEnquantoOBackendResponde) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  OpcoesCliente op;
  op.ArquivoCA = BackendLocal::ArquivoCA();
  ClienteHTTP cliente(op);
  const config::Config cfg = Cfg(backend.URL("aceitar"));
  const fila::Item item = Enfileirar("1", "9");
  auto aberta = cliente.enviar(cfg, item);
  ASSERT_TRUE(aberta.has_value()) << aberta.error().Mensagem();
  for (std::size_t vez = 2; vez <= 3; ++vez) {
    int tarefas = 0;
    bool backendJaTinha = false;
    auto r = cliente.enviarEnquanto(cfg, item, [&] {
      ++tarefas;
      backendJaTinha = Aguardar([&] { return backend.Recebidas().size() == vez; }, seconds(5));
    });
    ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
    EXPECT_TRUE(r->Success);
    EXPECT_EQ(tarefas, 1);
    EXPECT_TRUE(backendJaTinha) << "send " << vez;
  }

  ClienteHTTP interrompido(op);
  interrompido.Interromper();
  struct Caso {
    const char* nome;
    ClienteHTTP& cliente;
    std::string url;
  } casos[] = {
      {"nothing listening", cliente, "http://127.0.0.1:1"},
      {"interrupted", interrompido, backend.URL("aceitar")},
  };
  for (auto& c : casos) {
    int tarefas = 0;
    auto r = c.cliente.enviarEnquanto(Cfg(c.url), item, [&] { ++tarefas; });
    EXPECT_FALSE(r.has_value()) << c.nome;
    EXPECT_EQ(tarefas, 1) << c.nome;
  }
}

TEST_F(SincronizacaoTest, ConexaoCaiNoSegundoDeTres) {
  BackendLocal backend(Tls::Nenhum, "aceitar,derrubar");
  ASSERT_TRUE(backend.Ativo());
  Enfileirar("1", "9", Exemplo(0));
  const fila::Item segundo = Enfileirar("2", "9", Exemplo(1));
  const fila::Item terceiro = Enfileirar("3", "9", Exemplo(2));
  const std::string antes2 = Ler(fila::caminho(dir_, segundo.ID));
  const std::string antes3 = Ler(fila::caminho(dir_, terceiro.ID));

  auto s = ComCliente();
  s->passar(Cfg(backend.URL("roteiro")));
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0], "INFO sincronização: 3 marcação(ões) pendente(s) na fila off-line");
  EXPECT_THAT(linhas[1], StartsWith("INFO sincronização: marcação de 1 (capturada"));
  EXPECT_TRUE(Inalcancavel(linhas[2])) << linhas[2];
  EXPECT_EQ(Contar(), 2);
  EXPECT_EQ(Ler(fila::caminho(dir_, segundo.ID)), antes2);
  EXPECT_EQ(Ler(fila::caminho(dir_, terceiro.ID)), antes3);
  for (const auto& q : backend.Recebidas()) {
    EXPECT_THAT(q.corpo, ::testing::Not(HasSubstr("matricula=3"))) << "sent after the failure";
  }
}

// A backend in maintenance answers every punch with a JSON refusal and a
// 503: a long outage must give up no punch of the backlog.
TEST_F(SincronizacaoTest, ForaDoArNaoGastaTentativas) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  std::vector<std::string> antes;
  for (int i = 0; i < 3; ++i) {
    antes.push_back(Ler(fila::caminho(dir_, Enfileirar(std::to_string(i), "9", Exemplo(i)).ID)));
  }
  auto s = ComCliente();
  for (int passagem = 0; passagem < 7; ++passagem) s->passar(Cfg(backend.URL("status-503")));
  // Each pass ends at its first answer.
  EXPECT_EQ(backend.Recebidas().size(), 7u);
  auto itens = Listar();
  ASSERT_TRUE(itens && itens->size() == 3u);
  for (std::size_t i = 0; i < itens->size(); ++i) {
    EXPECT_EQ((*itens)[i].Tentativas, 0);
    EXPECT_EQ(Ler(fila::caminho(dir_, (*itens)[i].ID)), antes[i]);
  }
}

TEST_F(SincronizacaoTest, RedirecionamentoNuncaSaiDoHttps) {
  BackendLocal backend(Tls::Confiavel);
  BackendLocal semTls;
  ASSERT_TRUE(backend.Ativo() && semTls.Ativo());
  std::string portaSemTls = semTls.URL("");  // http://127.0.0.1:<port>/
  portaSemTls = portaSemTls.substr(portaSemTls.rfind(':') + 1);
  portaSemTls.pop_back();
  auto s = ComCliente();
  const fila::Item item = Enfileirar("1234", "9");
  const std::string antes = Ler(fila::caminho(dir_, item.ID));
  s->passar(Cfg(backend.URL("redir-http-" + portaSemTls)));
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_TRUE(Inalcancavel(linhas[1])) << linhas[1];
  EXPECT_EQ(Ler(fila::caminho(dir_, item.ID)), antes);
  EXPECT_EQ(backend.Recebidas().size(), 1u);
  EXPECT_TRUE(semTls.Recebidas().empty()) << "the PIN went out in clear";
  // Within HTTPS a redirect is followed as ever.
  s->passar(Cfg(backend.URL("redir302")));
  EXPECT_EQ(Contar(), 0);
  auto r = backend.Recebidas();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].metodo, "POST");
  EXPECT_EQ(r[2].corpo, r[1].corpo);
}

// Without a terminal token nothing goes out: the backend would refuse every
// punch for the missing token and use up their attempts.
TEST_F(SincronizacaoTest, SemTokenNadaEEnviado) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  const fila::Item item = Enfileirar("1234", "9");
  const std::string antes = Ler(fila::caminho(dir_, item.ID));
  auto s = ComCliente();
  for (int i = 0; i < 3; ++i) s->passar(Cfg(backend.URL("rejeitar"), ""));
  EXPECT_TRUE(backend.Recebidas().empty());
  EXPECT_EQ(Ler(fila::caminho(dir_, item.ID)), antes);
  EXPECT_THAT(Linhas(), ElementsAre("WARN " + std::string(textos::kSemToken)));

  s->passar(Cfg(backend.URL("aceitar")));
  EXPECT_EQ(Contar(), 0);
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0], "INFO " + std::string(textos::kPareado));
  EXPECT_EQ(linhas[1], kPendente1);

  // Said again at the next change only; a paired start says nothing.
  s->passar(Cfg(backend.URL("aceitar"), ""));
  s->passar(Cfg(backend.URL("aceitar"), ""));
  EXPECT_THAT(Linhas(), ElementsAre("WARN " + std::string(textos::kSemToken)));
  auto novo = ComCliente();
  novo->passar(Cfg(backend.URL("aceitar")));
  EXPECT_TRUE(Linhas().empty());
}

TEST(FormularioTest, SoOStatusQueJulgaContaComoRecusa) {
  struct {
    long status;
    bool julga;
  } casos[] = {{200, true},  {201, true},  {299, true},  {400, true},  {409, true},
               {422, true},  {0, false},   {199, false}, {300, false}, {302, false},
               {401, false}, {403, false}, {404, false}, {408, false}, {410, false},
               {429, false}, {500, false}, {502, false}, {503, false}, {504, false}};
  for (const auto& c : casos) {
    EXPECT_EQ(StatusJulgaMarcacao(c.status), c.julga) << c.status;
    auto r = JulgarResposta(c.status, R"({"success":false,"message":"em manutencao"})");
    EXPECT_EQ(r.has_value(), c.julga) << c.status;
    if (!c.julga) {
      EXPECT_EQ(
          r.error().Mensagem(),
          fmt::format("enviar marcação: o backend respondeu HTTP {}: em manutencao", c.status));
    }
  }
  // No message, or one that is not the protocol's: the code alone; a long
  // one is cut on a character's boundary.
  EXPECT_EQ(JulgarResposta(502, "<html>bad gateway</html>").error().Mensagem(),
            "enviar marcação: o backend respondeu HTTP 502");
  const std::string longa = R"({"message":")" + std::string(199, 'x') + "ção\"}";
  EXPECT_EQ(JulgarResposta(503, longa).error().Mensagem(),
            "enviar marcação: o backend respondeu HTTP 503: " + std::string(199, 'x'));
}

TEST_F(SincronizacaoTest, FilaVaziaNaoEnviaNemEscreve) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  auto s = ComCliente();
  s->passar(Cfg(backend.URL("aceitar")));
  EXPECT_TRUE(Linhas().empty());
  EXPECT_TRUE(backend.Recebidas().empty());
}

TEST_F(SincronizacaoTest, EnderecoInvalidoNaoContaTentativa) {
  const fila::Item item = Enfileirar("1234", "9");
  const std::string antes = Ler(fila::caminho(dir_, item.ID));
  auto s = ComCliente();
  for (const char* url :
       {"", "nada a ver", "ftp://127.0.0.1:1/", "file:///etc", "http://", "http://127.0.0.1:1"}) {
    SCOPED_TRACE(url);
    s->passar(Cfg(url));
    auto linhas = Linhas();
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_TRUE(Inalcancavel(linhas[1])) << linhas[1];
    EXPECT_EQ(Ler(fila::caminho(dir_, item.ID)), antes);
  }
}

TEST_F(SincronizacaoTest, CertificadoDoBackendVerificado) {
  struct {
    Tls tls;
    bool confiarNaCA;
    bool aceita;
  } casos[] = {
      {Tls::Confiavel, true, true},
      {Tls::Confiavel, false, false},  // the test CA is not a system root
      {Tls::AutoAssinado, true, false},
      {Tls::NomeErrado, true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.tls) * 10 + c.confiarNaCA);
    if (apoio::SobWine() && !c.confiarNaCA) {
      // Wine's Schannel does not check a chain against the system's roots;
      // on Windows this refusal is checked by hand (verificacao-windows.md).
      continue;
    }
    BackendLocal backend(c.tls);
    ASSERT_TRUE(backend.Ativo());
    Enfileirar("1234", "9");
    OpcoesCliente op;
    if (c.confiarNaCA) op.ArquivoCA = BackendLocal::ArquivoCA();
    auto s = Com(std::make_shared<ClienteHTTP>(op));
    s->passar(Cfg(backend.URL("aceitar")));
    auto linhas = Linhas();
    ASSERT_EQ(linhas.size(), 2u);
    if (c.aceita) {
      EXPECT_THAT(linhas[1], StartsWith("INFO sincronização: marcação de 1234"));
      EXPECT_EQ(backend.Recebidas().size(), 1u);
    } else {
      EXPECT_TRUE(Inalcancavel(linhas[1])) << linhas[1];
      EXPECT_TRUE(backend.Recebidas().empty()) << "the request went to an unverified peer";
    }
    auto itens = Listar();
    ASSERT_TRUE(itens);
    for (const auto& i : *itens) ASSERT_TRUE(arquivo::RemoverSeExistir(fila::caminho(dir_, i.ID)));
  }
}

// ---------------------------------------------------- pass, scripted sender

TEST_F(SincronizacaoTest, ErrosDaPastaDaFila) {
  std::atomic<int> envios{0};
  auto enviador = std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config&, const fila::Item&) -> Resultado<RespostaAPI> {
        ++envios;
        return RespostaAPI{true, ""};
      });
  Sincronizador semPasta(
      enviador, []() -> Resultado<fs::path> { return Falha("sem pasta de dados"); }, protetor_,
      Captura());
  semPasta.passar(Cfg("http://x"));
  EXPECT_THAT(Linhas(), ElementsAre("ERROR sincronização: não foi possível localizar a fila "
                                    "off-line: sem pasta de dados"));

  Sincronizador pastaSumiu(
      enviador, [d = dir_ / "nao_existe"]() -> Resultado<fs::path> { return d; }, protetor_,
      Captura());
  pastaSumiu.passar(Cfg("http://x"));
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_THAT(linhas[0], StartsWith("ERROR sincronização: falha ao listar fila off-line: "));
  EXPECT_EQ(envios.load(), 0);
}

TEST_F(SincronizacaoTest, ItemNoLimiteNaoEEnviadoMasEContado) {
  fila::Item limite = Enfileirar("no-limite", "9", Exemplo(0));
  limite.Tentativas = 4;
  ASSERT_TRUE(fila::RegistrarFalha(dir_, *protetor_, limite, "x"));
  Enfileirar("novo", "9", Exemplo(1));
  std::vector<std::string> enviados;
  auto s = Com(std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config&, const fila::Item& i) -> Resultado<RespostaAPI> {
        enviados.push_back(i.Matricula);
        return RespostaAPI{true, ""};
      }));
  s->passar(Cfg("http://x"));
  EXPECT_EQ(enviados, std::vector<std::string>{"novo"});
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0], "INFO sincronização: 2 marcação(ões) pendente(s) na fila off-line");
  EXPECT_EQ(Contar(), 1);
}

// Passes never overlap; requests that arrive during a pass become exactly
// one more pass, with the latest record, and a punch queued meanwhile is
// delivered by it. Asking never waits for a pass.
TEST_F(SincronizacaoTest, UmaPassagemPorVezEUmaMaisSePedida) {
  std::latch dentro(1), liberar(1);
  std::mutex m;
  std::vector<std::string> envios;  // token/matricula of every send
  std::atomic<int> emCurso{0}, sobreposicoes{0};
  auto s = Agente(std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config& cfg, const fila::Item& i) -> Resultado<RespostaAPI> {
        if (emCurso.fetch_add(1) != 0) ++sobreposicoes;
        bool primeiro;
        {
          std::lock_guard t(m);
          primeiro = envios.empty();
          envios.push_back(cfg.TerminalToken + "/" + i.Matricula);
        }
        if (primeiro) {
          dentro.count_down();
          liberar.wait();
        }
        emCurso.fetch_sub(1);
        return RespostaAPI{true, ""};
      }));
  auto cfg = [](std::string token) {
    return std::make_shared<const config::Config>(Cfg("http://x", std::move(token)));
  };
  auto enviados = [&] {
    std::lock_guard t(m);
    return envios;
  };

  Enfileirar("antigo", "9", Exemplo(0));
  s->SincronizarPendentes(cfg("A"));
  dentro.wait();
  // The pass is blocked inside its first send: these calls return at once
  // and send nothing themselves.
  Enfileirar("durante", "9", Exemplo(1));
  s->SincronizarPendentes(cfg("B"));
  s->SincronizarPendentes(cfg("C"));
  s->SincronizarPendentes(nullptr);
  EXPECT_EQ(enviados(), std::vector<std::string>{"A/antigo"});
  EXPECT_TRUE(s->Ocupada());
  liberar.count_down();
  ASSERT_TRUE(Aguardar([&] { return !s->Ocupada(); }));

  // "durante" arrived after the first pass had listed the queue: the one
  // extra pass, with the latest record, delivers it.
  EXPECT_EQ(enviados(), (std::vector<std::string>{"A/antigo", "C/durante"}));
  EXPECT_EQ(sobreposicoes.load(), 0);
  auto linhas = Linhas();
  EXPECT_EQ(std::count_if(
                linhas.begin(), linhas.end(),
                [](const std::string& l) { return l.find("pendente(s)") != std::string::npos; }),
            2);
  EXPECT_EQ(Contar(), 0);

  // Idle again: the next request is served at once.
  Enfileirar("depois", "9", Exemplo(2));
  s->SincronizarPendentes(cfg("D"));
  ASSERT_TRUE(Aguardar([&] { return !s->Ocupada(); }));
  EXPECT_EQ(enviados().back(), "D/depois");
}

// The tick: the first one a full period after the start; without a record a
// tick is skipped; a tick that falls due during a long pass is served as
// soon as it ends and the ones missed meanwhile are dropped; a second start
// adds no ticker; Parar ends the ticks.
TEST_F(SincronizacaoTest, TiquePeriodico) {
  constexpr milliseconds kPeriodo{400};
  std::mutex m;
  std::vector<steady_clock::time_point> envios;
  std::latch liberar(1);
  std::atomic<bool> prender{false};
  std::atomic<bool> comRegistro{false};
  auto s = Agente(std::make_shared<EnviadorRoteirizado>(
                      [&](const config::Config&, const fila::Item&) -> Resultado<RespostaAPI> {
                        {
                          std::lock_guard t(m);
                          envios.push_back(steady_clock::now());
                        }
                        if (prender.exchange(false)) liberar.wait();
                        return Falha("fora do ar");  // the item stays: one send per pass
                      }),
                  [&]() -> std::shared_ptr<const config::Config> {
                    if (!comRegistro) return nullptr;
                    return std::make_shared<const config::Config>(Cfg("http://x"));
                  });
  auto quantos = [&] {
    std::lock_guard t(m);
    return envios.size();
  };
  auto envio = [&](std::size_t i) {
    std::lock_guard t(m);
    return envios.at(i);
  };
  Enfileirar("1", "9");

  // No record yet: ticks come and are skipped.
  s->IniciarPeriodica(kPeriodo);
  std::this_thread::sleep_for(kPeriodo * 5 / 2);
  EXPECT_EQ(quantos(), 0u);

  // A record from now on; the first pass blocks for three periods.
  comRegistro = true;
  prender = true;
  ASSERT_TRUE(Aguardar([&] { return quantos() == 1; }));
  std::this_thread::sleep_for(kPeriodo * 3);
  const auto solto = steady_clock::now();
  liberar.count_down();
  // The tick that fell due meanwhile is served at once, just one.
  ASSERT_TRUE(Aguardar([&] { return quantos() == 2; }));
  EXPECT_LT(envio(1) - solto, kPeriodo / 2);
  ASSERT_TRUE(Aguardar([&] { return quantos() == 3; }));
  EXPECT_GE(envio(2) - envio(1), kPeriodo * 9 / 10);

  // A second start changes nothing: still one pass a period.
  s->IniciarPeriodica(milliseconds(20));
  const auto antes = quantos();
  std::this_thread::sleep_for(kPeriodo * 3);
  EXPECT_LE(quantos() - antes, 4u);

  s->Parar();
  const auto parado = quantos();
  std::this_thread::sleep_for(kPeriodo * 2);
  EXPECT_EQ(quantos(), parado);
  s->SincronizarPendentes(std::make_shared<const config::Config>(Cfg("http://x")));
  EXPECT_FALSE(s->Ocupada());
}

// Parar during a pass that waits on a backend answering in 20 s: the
// exchange is ended and the worker joined at once, the pass says it was
// interrupted (not that the backend is unreachable), and the punch stays.
TEST_F(SincronizacaoTest, PararInterrompeTrocaEmCurso) {
  BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  const fila::Item item = Enfileirar("1234", "9");
  const std::string antes = Ler(fila::caminho(dir_, item.ID));
  auto s = Agente(std::make_shared<ClienteHTTP>());
  s->SincronizarPendentes(std::make_shared<const config::Config>(Cfg(backend.URL("lento"))));
  ASSERT_TRUE(Aguardar([&] { return backend.Recebidas().size() == 1; }));

  const auto inicio = steady_clock::now();
  s->Parar();
  EXPECT_LT(steady_clock::now() - inicio, seconds(3));
  EXPECT_FALSE(s->Ocupada());
  EXPECT_THAT(Linhas(),
              ElementsAre(kPendente1,
                          "INFO sincronização: passagem interrompida pelo encerramento do agente"));
  EXPECT_EQ(Ler(fila::caminho(dir_, item.ID)), antes);
}

// Every pass first sweeps what killed writers left in the queue folder.
TEST_F(SincronizacaoTest, PassagemLevaTemporariosAbandonados) {
  const std::string antigo = ".20261214T173012.123456700.json.0123456789abcdef.tmp";
  const std::string recente = ".20261214T173013.123456700.json.0123456789abcdef.tmp";
  for (const auto& n : {antigo, recente}) std::ofstream(dir_ / n) << "{\"id\":";
  fs::last_write_time(dir_ / antigo, fs::file_time_type::clock::now() - hours(2));
  std::ofstream(dir_ / "x.json.tmp") << "{}";
  fila::Item item = Enfileirar("1234", "9");

  std::vector<std::string> enviados;
  auto s = Com(std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config&, const fila::Item& i) -> Resultado<RespostaAPI> {
        enviados.push_back(i.ID);
        return Falha("fora do ar");
      }));
  s->passar(Cfg("http://x"));
  EXPECT_EQ(enviados, std::vector<std::string>{item.ID});
  EXPECT_FALSE(fs::exists(dir_ / antigo));
  EXPECT_TRUE(fs::exists(dir_ / recente));
  EXPECT_TRUE(fs::exists(dir_ / "x.json.tmp"));
  EXPECT_TRUE(fs::exists(fila::caminho(dir_, item.ID)));
}

// After a pass found the backend unreachable, the next one offers the punch
// that failed, alone, before it lists the queue: while the backend is away a
// pass sends that one only; once it answers, the rest follows in the same
// pass, oldest first, and an item rejected as the probe is not offered twice.
TEST_F(SincronizacaoTest, DepoisDeInalcancavelSondaComOPrimeiro) {
  const fila::Item a = Enfileirar("a", "9", Exemplo(0));
  const fila::Item b = Enfileirar("b", "9", Exemplo(1));
  const fila::Item c = Enfileirar("c", "9", Exemplo(2));
  std::vector<std::string> enviados;
  std::string modo = "fora";
  auto s = Com(std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config&, const fila::Item& i) -> Resultado<RespostaAPI> {
        enviados.push_back(i.Matricula);
        if (modo == "fora") return Falha("fora do ar");
        if (modo == "rejeitar a" && i.Matricula == "a") return RespostaAPI{false, "não"};
        return RespostaAPI{true, ""};
      }));
  s->passar(Cfg("http://x"));
  s->passar(Cfg("http://x"));
  s->passar(Cfg("http://x"));
  EXPECT_EQ(enviados, (std::vector<std::string>{"a", "a", "a"}));
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(linhas[2 * i], "INFO sincronização: 3 marcação(ões) pendente(s) na fila off-line");
    EXPECT_TRUE(Inalcancavel(linhas[2 * i + 1])) << linhas[2 * i + 1];
  }

  // Back, and the probe is rejected: the rest goes in the same pass.
  enviados.clear();
  modo = "rejeitar a";
  const fila::Item d = Enfileirar("d", "9", Exemplo(3));
  s->passar(Cfg("http://x"));
  EXPECT_EQ(enviados, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Contar(), 1);
  EXPECT_FALSE(fs::exists(fila::caminho(dir_, b.ID)));
  EXPECT_FALSE(fs::exists(fila::caminho(dir_, d.ID)));

  // The refused punch removed by hand meanwhile: the pass lists the queue.
  enviados.clear();
  modo = "fora";
  const fila::Item e = Enfileirar("e", "9", Exemplo(4));
  s->passar(Cfg("http://x"));
  ASSERT_EQ(enviados, (std::vector<std::string>{"a"}));
  fs::remove(fila::caminho(dir_, a.ID));
  modo = "aceitar";
  enviados.clear();
  s->passar(Cfg("http://x"));
  EXPECT_EQ(enviados, (std::vector<std::string>{"e"}));
  EXPECT_EQ(Contar(), 0);
  (void)c;
}

// The agent's side of it: a punch that comes after the backend is back is
// delivered at once (no tick), with everything queued before it.
TEST_F(SincronizacaoTest, MarcacaoDepoisDaVoltaSaiNaHora) {
  std::mutex m;
  std::vector<std::string> enviados;
  std::atomic<bool> fora{true};
  auto s = Agente(std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config&, const fila::Item& i) -> Resultado<RespostaAPI> {
        std::lock_guard t(m);
        enviados.push_back(i.Matricula);
        if (fora) return Falha("fora do ar");
        return RespostaAPI{true, ""};
      }));
  auto cfg = std::make_shared<const config::Config>(Cfg("http://x"));
  s->IniciarPeriodica(hours(1));
  for (int i = 0; i < 3; ++i) {
    Enfileirar(std::to_string(i), "9", Exemplo(i));
    s->SincronizarPendentes(cfg);
    ASSERT_TRUE(Aguardar([&] { return !s->Ocupada(); }));
  }
  fora = false;
  Enfileirar("3", "9", Exemplo(3));
  s->SincronizarPendentes(cfg);
  ASSERT_TRUE(Aguardar([&] { return Contar() == 0; }));
  std::lock_guard t(m);
  EXPECT_EQ(enviados, (std::vector<std::string>{"0", "0", "0", "0", "1", "2", "3"}));
  // The watch may still be applying events of the files that left (a
  // creation read just before the move, its removal after it).
  EXPECT_TRUE(Aguardar([&] { return s->Contador().EmMemoria().value_or(0) == 0; }));
}

// Delivered items leave through the hidden folder and are deleted once the
// requests have been quiet a while. A crash leaves them there: after a
// restart they are never sent and are swept. A file found both there and in
// the queue (its move interrupted, as a copy would leave it) is the queue's:
// sent again at worst, never lost.
TEST_F(SincronizacaoTest, EntreguesNaPastaOcultaNuncaVoltam) {
  const fila::Item velho = Enfileirar("velho", "9", Exemplo(0));
  const fila::Item metade = Enfileirar("metade", "9", Exemplo(1));
  const fs::path oculta = dir_ / fila::kPastaEntregues;
  fs::create_directories(oculta);
  fs::rename(fila::caminho(dir_, velho.ID), oculta / (velho.ID + ".json"));
  fs::copy_file(fila::caminho(dir_, metade.ID), oculta / (metade.ID + ".json"));
  EXPECT_EQ(Contar(), 1);

  std::mutex m;
  std::vector<std::string> enviados;
  auto s = Agente(std::make_shared<EnviadorRoteirizado>(
      [&](const config::Config&, const fila::Item& i) -> Resultado<RespostaAPI> {
        std::lock_guard t(m);
        enviados.push_back(i.Matricula);
        return RespostaAPI{true, ""};
      }));
  s->IniciarPeriodica(hours(1));
  s->SincronizarPendentes(std::make_shared<const config::Config>(Cfg("http://x")));
  ASSERT_TRUE(Aguardar([&] { return !s->Ocupada(); }));
  {
    std::lock_guard t(m);
    EXPECT_EQ(enviados, std::vector<std::string>{"metade"});
  }
  EXPECT_FALSE(fs::exists(fila::caminho(dir_, metade.ID)));
  EXPECT_TRUE(fs::exists(oculta / (metade.ID + ".json"))) << "swept only once quiet";
  ASSERT_TRUE(Aguardar([&] { return fs::is_empty(oculta); },
                       Sincronizacao::kSilencioAntesDeVarrer + seconds(30)));
  EXPECT_EQ(Contar(), 0);
  std::lock_guard t(m);
  EXPECT_EQ(enviados, std::vector<std::string>{"metade"});
}

// Delivered punches are logged and moved aside off the sending thread; the
// log still reads in the order of the sends, rejections and the end of the
// pass included, and by the time the pass returns every delivered file is
// gone and every other one is where it was. A long pass, so the deliveries
// pile up between two sends.
TEST_F(SincronizacaoTest, LinhasNaOrdemDosEnviosEmPassagemLonga) {
  constexpr int kItens = 60;
  struct Caso {
    const char* nome;
    int interromperEm;  // the send during which the agent stops; -1: none
    std::int64_t restantes;
  };
  // Items 5, 18, 31, 44 and 57 are rejected; 41 is the interrupted send.
  for (const Caso& c : {Caso{"inteira", -1, 5}, Caso{"interrompida", 41, 22}}) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (int i = 0; i < kItens; ++i) Enfileirar(std::to_string(i), "9", Exemplo(i));
    Sincronizador* s = nullptr;
    std::vector<int> enviados;
    auto sinc = Com(std::make_shared<EnviadorRoteirizado>(
        [&](const config::Config&, const fila::Item& item) -> Resultado<RespostaAPI> {
          const int n = std::stoi(item.Matricula);
          enviados.push_back(n);
          if (n == c.interromperEm) {
            s->Interromper();
            return Falha("interrompido");
          }
          if (n % 13 == 5) return RespostaAPI{false, "recusada"};
          return RespostaAPI{true, ""};
        }));
    s = sinc.get();
    s->passar(Cfg("http://x"));
    const auto linhas = Linhas();

    std::vector<std::string> esperadas = {
        fmt::format("INFO sincronização: {} marcação(ões) pendente(s) na fila off-line", kItens)};
    for (int n : enviados) {
      if (n == c.interromperEm) {
        esperadas.push_back(
            "INFO sincronização: passagem interrompida pelo encerramento do agente");
      } else if (n % 13 == 5) {
        esperadas.push_back(
            fmt::format("WARN sincronização: marcação de {} rejeitada pelo servidor: recusada", n));
      } else {
        esperadas.push_back(fmt::format(
            "INFO sincronização: marcação de {} (capturada {}) sincronizada com sucesso", n,
            tempo::RFC3339(Exemplo(n))));
      }
    }
    EXPECT_EQ(linhas, esperadas);
    for (int n = 0; n < kItens; ++n) {
      const bool enviado = n < static_cast<int>(enviados.size());
      const bool entregue = enviado && n != c.interromperEm && n % 13 != 5;
      const auto item = fila::Ler(dir_, *protetor_, tempo::FormatoID(Exemplo(n)));
      EXPECT_EQ(item.has_value(), !entregue) << n;
      if (item) {
        EXPECT_EQ(item->Tentativas, enviado && n % 13 == 5 ? 1 : 0) << n;
      }
    }
    EXPECT_EQ(Contar(), c.restantes);
  }
}

// Parar while a pass is sending: the punches delivered before it are logged
// and moved into the hidden folder, the rest stay queued as they were, none
// is lost, and no thread of the synchronization is left behind (the mover
// included). The delivered lines are slow to write, so deliveries are still
// waiting for the mover when the stop comes.
TEST_F(SincronizacaoTest, PararDepoisDeEntregasNaoPerdeNenhumaNemDeixaThread) {
  // The process's threads, where the system lists them (not under Wine).
  auto threads = [] {
    std::error_code ec;
    const fs::path tarefas = "/proc/self/task";
    if (!fs::is_directory(tarefas, ec)) return -1L;
    return static_cast<long>(std::distance(fs::directory_iterator(tarefas, ec), {}));
  };
  // A runtime may start a thread of its own at the first thread the
  // process makes (ThreadSanitizer does): let that happen before counting.
  std::thread([] {}).join();
  const long antes = threads();
  constexpr int kItens = 30, kParada = 20;

  // Accepts the first kParada punches; the next one waits until the agent
  // stops, which ends it as unreachable.
  class Enviador20 : public Enviador {
   public:
    std::latch dentro{1};
    Resultado<RespostaAPI> enviar(const config::Config&, const fila::Item& item) override {
      if (std::stoi(item.Matricula) < kParada) return RespostaAPI{true, ""};
      dentro.count_down();
      std::unique_lock t(m_);
      cv_.wait(t, [&] { return interrompido_; });
      return Falha("interrompido");
    }
    void Interromper() override {
      {
        std::lock_guard t(m_);
        interrompido_ = true;
      }
      cv_.notify_all();
    }

   private:
    std::mutex m_;
    std::condition_variable cv_;
    bool interrompido_ = false;
  };
  std::vector<std::string> antesDoEnvio(kItens);
  for (int i = 0; i < kItens; ++i) {
    const auto item = Enfileirar(std::to_string(i), "9", Exemplo(i));
    antesDoEnvio[i] = Ler(fila::caminho(dir_, item.ID));
  }
  auto enviador = std::make_shared<Enviador20>();
  Registro lento = Captura();
  lento.Info = [info = lento.Info](std::string_view l) {
    if (l.find("sincronizada") != std::string_view::npos) {
      std::this_thread::sleep_for(milliseconds(3));
    }
    info(l);
  };
  auto s = std::make_unique<Sincronizacao>(
      enviador, [d = dir_]() -> Resultado<fs::path> { return d; }, protetor_, lento,
      Sincronizacao::RegistroAtual{});
  s->SincronizarPendentes(std::make_shared<const config::Config>(Cfg("http://x")));
  enviador->dentro.wait();
  s->Parar();

  const auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), kParada + 2u);
  EXPECT_EQ(linhas.back(), "INFO sincronização: passagem interrompida pelo encerramento do agente");
  const fs::path oculta = dir_ / fila::kPastaEntregues;
  for (int i = 0; i < kItens; ++i) {
    const std::string nome = tempo::FormatoID(Exemplo(i)) + ".json";
    if (i < kParada) {
      EXPECT_FALSE(fs::exists(dir_ / nome)) << i;
      EXPECT_EQ(Ler(oculta / nome), antesDoEnvio[i]) << i;
    } else {
      EXPECT_EQ(Ler(dir_ / nome), antesDoEnvio[i]) << i;
    }
  }
  if (antes > 0) {
    EXPECT_EQ(threads(), antes);
  }
}

}  // namespace
}  // namespace zunaro::sincronizacao
