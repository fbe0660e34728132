// The start sequence that the tray's start hook and a headless agent share:
// both listeners served on tasks of the returned object, the periodic
// synchronization started, and one stop that ends and joins all of it, a
// pass stuck in a slow exchange with the backend included.

#include "inicio/inicio.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "apoio/agente_de_teste.hpp"
#include "apoio/ambiente.hpp"
#include "apoio/sistema.hpp"
#include "apoio/soquete.hpp"
#include "fila/fila.hpp"
#include "logger/logger.hpp"
#include "server/cliente.hpp"
#include "sincronizacao/backend_local.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::inicio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using server::teste::Pedir;

template <class F>
bool aguardar(F&& condicao, std::chrono::milliseconds limite = 30s) {
  const auto fim = Relogio::now() + limite;
  while (Relogio::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condicao();
}

// A port of 127.0.0.1 held by this test.
class PortaOcupada {
 public:
  PortaOcupada() : fd_(apoio::Escutar()) {
    if (fd_ != apoio::kSemSoquete) porta_ = std::to_string(apoio::PortaLocal(fd_));
  }
  ~PortaOcupada() { apoio::Fechar(fd_); }
  const std::string& Porta() const { return porta_; }

 private:
  apoio::Soquete fd_;
  std::string porta_;
};

class InicioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(pasta_->Caminho().empty());
    fs::create_directories(pasta_->Caminho() / "logs");
    ASSERT_TRUE(logger::Iniciar(pasta_->Caminho() / "logs"));
  }
  static void TearDownTestSuite() {
    logger::Fechar();
    delete pasta_;
    pasta_ = nullptr;
  }

  void SetUp() override {
    fs::remove_all(pasta_->Caminho() / "dados");
    ASSERT_TRUE(agente_.config.Carregar());
  }

  void configurar(std::string backend, std::string porta = "0") {
    config::Config c = *agente_.config.Atual();
    c.BackendURL = std::move(backend);
    c.TerminalToken = "token-inicio";
    c.Porta = std::move(porta);
    ASSERT_TRUE(agente_.config.Salvar(c));
  }

  static std::string log() { return apoio::LerArquivo(pasta_->Caminho() / "logs" / "agente.log"); }
  static bool logContem(const std::string& trecho) {
    return aguardar([&] { return log().find(trecho) != std::string::npos; }, 10s);
  }
  std::int64_t pendentes() { return fila::Contar(agente_.CaminhoFila(), *agente_.protetor); }

  Opcoes opcoes(std::string portaConfig = "0") {
    Opcoes o;
    o.portaConfig = std::move(portaConfig);
    o.periodoSincronizacao = 300ms;
    // Wine names no owner for a connection (see the server's tests).
    if (apoio::SobWine()) {
      o.servidor.mesmoUsuario = [](auto, auto) -> Resultado<bool> { return true; };
    }
    return o;
  }

  static inline apoio::PastaTemporaria* pasta_ = new apoio::PastaTemporaria("inicio_test_");
  apoio::AgenteDeTeste agente_{pasta_->Caminho() / "dados"};
};

// The configured HTTPS port (read when its task starts) and the settings
// port both serve; the periodic pass delivers a queued punch one period
// later; Parar returns with both tasks joined.
TEST_F(InicioTest, ServeOsDoisListenersESincronizaAteParar) {
  sincronizacao::teste::BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  configurar(backend.URL("aceitar"));
  auto dir = agente_.Fila();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(fila::Enfileirar(*dir, *agente_.protetor, "321", "9", tempo::Agora()));

  const auto inicio = Relogio::now();
  auto s = IniciarServico(agente_.partes, *agente_.Dados(), opcoes());
  ASSERT_TRUE(s) << s.error().Mensagem();
  server::Servico& servidor = (*s)->Servidor();
  ASSERT_TRUE(aguardar([&] { return servidor.PortaHTTPS() != 0 && servidor.PortaConfig() != 0; }));
  auto status = Pedir(servidor.PortaHTTPS(), true, "GET", "/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  auto pagina = Pedir(servidor.PortaConfig(), false, "GET", "/");
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 200);

  ASSERT_TRUE(aguardar([&] { return pendentes() == 0; }));
  EXPECT_GE(Relogio::now() - inicio, 250ms) << "the first tick comes one period after the start";
  ASSERT_EQ(backend.Recebidas().size(), 1u);

  (*s)->Parar();
  EXPECT_FALSE(agente_.sincronizacao.Ocupada());
  (*s)->Parar();  // a second stop does nothing
  EXPECT_TRUE(logContem("servidor local iniciado em https://127.0.0.1:0"));
  EXPECT_TRUE(logContem("página de configurações disponível em http://127.0.0.1:0"));
}

// A listener that cannot bind is reported in the log only; the other one
// serves, and the stop still joins both tasks.
TEST_F(InicioTest, PortaOcupadaFicaNoLog) {
  PortaOcupada ocupada;
  ASSERT_FALSE(ocupada.Porta().empty());
  for (bool https : {true, false}) {
    SCOPED_TRACE(https ? "https" : "configurações");
    configurar("http://127.0.0.1:9", https ? ocupada.Porta() : "0");
    auto s =
        IniciarServico(agente_.partes, *agente_.Dados(), opcoes(https ? "0" : ocupada.Porta()));
    ASSERT_TRUE(s) << s.error().Mensagem();
    server::Servico& servidor = (*s)->Servidor();
    if (https) {
      EXPECT_TRUE(logContem(
          "servidor local encerrou com erro: listen tcp 127.0.0.1:" + ocupada.Porta() + ": "));
      ASSERT_TRUE(aguardar([&] { return servidor.PortaConfig() != 0; }));
    } else {
      EXPECT_TRUE(logContem("falha ao iniciar página de configurações: listen tcp 127.0.0.1:" +
                            ocupada.Porta() + ": "));
      ASSERT_TRUE(aguardar([&] { return servidor.PortaHTTPS() != 0; }));
    }
    (*s)->Parar();
  }
}

// Without a certificate nothing starts: no listener, no synchronization.
TEST_F(InicioTest, SemCertificadoNadaIniciaENadaSincroniza) {
  auto dados = agente_.Dados();
  ASSERT_TRUE(dados);
  std::ofstream(*dados / "tls") << "não é pasta";
  auto s = IniciarServico(agente_.partes, *dados, opcoes());
  ASSERT_FALSE(s);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(agente_.sincronizacao.Ocupada());
}

// The stop while a pass waits on a backend that answers in 20 s: within the
// 5 s deadline, the pass says it was interrupted, nothing is logged after
// the stop, and the punch stays queued for the next start.
TEST_F(InicioTest, PararComPassagemPresaNoBackendLento) {
  sincronizacao::teste::BackendLocal backend;
  ASSERT_TRUE(backend.Ativo());
  configurar(backend.URL("lento"));
  auto s = IniciarServico(agente_.partes, *agente_.Dados(), opcoes());
  ASSERT_TRUE(s) << s.error().Mensagem();
  server::Servico& servidor = (*s)->Servidor();
  ASSERT_TRUE(aguardar([&] { return servidor.PortaHTTPS() != 0; }));
  auto r =
      Pedir(servidor.PortaHTTPS(), true, "POST", "/marcar", {}, R"({"matricula":"77","pin":"1"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->corpo;
  ASSERT_TRUE(aguardar([&] { return backend.Recebidas().size() == 1; }));

  const auto inicio = Relogio::now();
  (*s)->Parar();
  const auto duracao = Relogio::now() - inicio;
  std::printf("parada com passagem presa: %.3f s\n",
              std::chrono::duration<double>(duracao).count());
  EXPECT_LT(duracao, 5s);
  logger::Info("fim do teste");
  ASSERT_TRUE(logContem("fim do teste"));
  const std::string texto = log();
  const auto interrompida =
      texto.find("sincronização: passagem interrompida pelo encerramento do agente");
  ASSERT_NE(interrompida, std::string::npos) << texto;
  // Only the line of this test comes after the stop.
  EXPECT_EQ(texto.find('\n', interrompida) + 1, texto.rfind('\n', texto.size() - 2) + 1) << texto;
  EXPECT_EQ(texto.find("backend ainda inalcançável"), std::string::npos);
  EXPECT_EQ(pendentes(), 1);
}

}  // namespace
}  // namespace zunaro::inicio
