// The tray shell against a recording tray layer, with an agent of the test's
// own (the real configuration store and queue over a temporary folder), the
// real autostart entry (in a temporary XDG_CONFIG_HOME on Linux, under this
// process's own redirected HKEY_CURRENT_USER on Windows), and the agent log.
//
// The agent log can be started once per process and is closed by the shell
// on its way out: ctest runs every case in a process of its own, so each one
// sees its own log; run by hand in one process, only the first case checks
// log lines.

#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apoio/agente_de_teste.hpp"
#include "apoio/ambiente.hpp"
#include "autostart/autostart.hpp"
#include "camada_falsa.hpp"
#include "config/config.hpp"
#include "config/padroes.hpp"
#include "fila/fila.hpp"
#include "logger/logger.hpp"
#include "tempo/tempo.hpp"
#include "tray/textos.hpp"

#if defined(_WIN32)
#include "apoio/windows/usuario_redirecionado.hpp"
#endif

namespace zunaro::tray {
namespace {

namespace fs = std::filesystem;
using teste::CamadaFalsa;
using teste::ItemFalso;
using namespace std::chrono_literals;

// A gate a fake call can be held at until the test opens it.
class Portao {
 public:
  void Passar() {
    std::unique_lock t(m_);
    ++esperando_;
    cv_.notify_all();
    cv_.wait(t, [&] { return aberto_; });
    --esperando_;
  }
  void Abrir() {
    std::lock_guard t(m_);
    aberto_ = true;
    cv_.notify_all();
  }
  bool Fechado() const {
    std::lock_guard t(m_);
    return !aberto_;
  }
  bool AlguemEsperando() const {
    std::lock_guard t(m_);
    return esperando_ > 0;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool aberto_ = false;
  int esperando_ = 0;
};

// The local service as the shell sees it: it counts its stops, and says
// whether its settings listener listens as the test set before the start.
class ServicoFalso final : public Servico {
 public:
  void Parar() override { ++paradas; }
  Status PaginasNoAr() override {
    ++perguntasPaginas;
    return paginas;
  }
  std::atomic<int> paradas{0};
  std::atomic<int> perguntasPaginas{0};
  Status paginas;
};

// Where the autostart entry goes while a case runs: a place of the test's
// own, never the user's.
class UsuarioDoTeste {
 public:
#if defined(_WIN32)
  explicit UsuarioDoTeste(const fs::path& raiz) : usuario_(raiz / "appdata") {}
  bool Ativo() const {
    return usuario_.Ativo();
  }

 private:
  apoio::UsuarioRedirecionado usuario_;
#else
  explicit UsuarioDoTeste(const fs::path& raiz) {
    cfg_.Definir((raiz / "cfg").string());
  }
  bool Ativo() const {
    return true;
  }

 private:
  apoio::Variavel cfg_{"XDG_CONFIG_HOME"};
#endif
};

// The checkbox's title and help, in the words of the platform.
const std::string kCaixa(textos::kAutostart);

std::string Ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Bandeja : public ::testing::Test {
 protected:
  Bandeja()
      : raiz_(fs::temp_directory_path() /
              fmt::format("tray-{}-{}",
                          ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                          std::chrono::steady_clock::now().time_since_epoch().count())),
        usuario_(raiz_),
        agente_(raiz_ / "dados") {}

  void SetUp() override {
    ASSERT_TRUE(usuario_.Ativo());
    ASSERT_TRUE(agente_.config.Carregar());
    logs_ = raiz_ / "logs";
    fs::create_directories(logs_);
    logAqui_ = !logger::DoProcesso().Iniciado();
    if (logAqui_) {
      ASSERT_TRUE(logger::Iniciar(logs_));
    }

    acoes_.mostrarMensagem = [this](std::string_view titulo, std::string_view texto) {
      {
        std::lock_guard t(m_);
        caixas_.push_back(std::string(titulo) + "|" + std::string(texto));
      }
      if (portaoCaixa_) portaoCaixa_->Passar();
    };
    acoes_.abrirJanelaConfig = [this] { ++janelasConfig_; };
    acoes_.abrirJanelaTestarBiometria = [this] { ++janelasBiometria_; };
    acoes_.abrirPasta = [this](const fs::path& p) -> Status {
      std::lock_guard t(m_);
      pastas_.push_back(p);
      return Falha(std::string("sem gerenciador de arquivos"));  // ignored
    };
    acoes_.abrirURL = [this](std::string_view u) -> Status {
      std::lock_guard t(m_);
      urls_.emplace_back(u);
      return {};
    };
    // A different size per role, so the test can tell them apart.
    acoes_.icone = [this](Icone papel) {
      return Imagem(icones_.data(), 100 + static_cast<std::size_t>(papel));
    };
    acoes_.prazoTarefas = 120s;  // Executar returning at all shows the tasks ended
  }

  void TearDown() override {
    if (executando_.joinable()) {
      camada_.Sair();
      executando_.join();
    }
    camada_.EsperarPronta();
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  // Starts the shell as the entry does, on a thread standing for main.
  void Iniciar() {
    GanchoInicio inicio = [this]() -> Resultado<std::shared_ptr<Servico>> {
      ++chamadasInicio_;
      if (portaoInicio_) portaoInicio_->Passar();
      if (!erroInicio_.empty()) return Falha(erroInicio_);
      return std::shared_ptr<Servico>(servico_);
    };
    executando_ = std::thread([this, inicio] {
      Executar(agente_.partes, logs_, inicio, camada_, acoes_);
      terminou_ = true;
    });
  }

  void Terminar() {
    ASSERT_TRUE(camada_.EsperarQue([&] { return terminou_.load(); }, 30s))
        << "Executar did not return: a task of the shell outlived the tray";
    executando_.join();
  }

  std::string Titulo(std::string_view inicial) {
    // Entries are looked up by their first title.
    for (const auto& i : camada_.Menu()) {
      if (!i.titulos.empty() && i.titulos.front() == inicial) return i.titulo;
    }
    return "<ausente>";
  }

  bool EsperarTitulo(std::string_view inicial, std::string_view titulo) {
    return camada_.EsperarQue([&] { return Titulo(inicial) == titulo; });
  }

  std::vector<std::string> Caixas() {
    std::lock_guard t(m_);
    return caixas_;
  }

  std::string Log() { return Ler(logs_ / "agente.log"); }

  int Paradas() const { return servico_->paradas.load(); }

  // Another store over the same data folder: what a fresh start-up reads.
  std::unique_ptr<config::Armazem> NovoArmazem() {
    return std::make_unique<config::Armazem>(agente_.protetor, [this] { return agente_.Dados(); });
  }

  fs::path raiz_;
  UsuarioDoTeste usuario_;
  apoio::AgenteDeTeste agente_;
  fs::path logs_;
  bool logAqui_ = false;
  std::vector<unsigned char> icones_ = std::vector<unsigned char>(200, 0x89);

  CamadaFalsa camada_;
  Acoes acoes_;
  std::shared_ptr<ServicoFalso> servico_ = std::make_shared<ServicoFalso>();
  std::string erroInicio_;
  Portao* portaoInicio_ = nullptr;
  Portao* portaoCaixa_ = nullptr;
  std::atomic<int> chamadasInicio_{0}, janelasConfig_{0}, janelasBiometria_{0};
  std::atomic<bool> terminou_{false};
  std::thread executando_;

  std::mutex m_;
  std::vector<std::string> caixas_;
  std::vector<fs::path> pastas_;
  std::vector<std::string> urls_;
};

std::size_t Bytes(Icone papel) {
  return 100 + static_cast<std::size_t>(papel);
}

TEST_F(Bandeja, MontaOMenuEmOrdemEIniciaOServico) {
  auto dir = agente_.Fila();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(fila::Enfileirar(*dir, *agente_.protetor, "123", "9999", tempo::Agora()));
  ASSERT_TRUE(fila::Enfileirar(*dir, *agente_.protetor, "456", "1111", tempo::Agora()));

  Iniciar();
  ASSERT_TRUE(EsperarTitulo(textos::kStatusIniciando, "Status: ativo"));
  ASSERT_TRUE(EsperarTitulo(textos::kPendentesInicial, "Marcações pendentes: 2"));
  ASSERT_TRUE(camada_.EsperarAguardando("Sair"));

  using T = ItemFalso::Tipo;
  struct Esperado {
    T tipo;
    std::string titulo, ajuda;
    std::size_t icone;
    bool desabilitado;
    std::string pai;
  };
  const std::vector<Esperado> esperado = {
      {T::item, "Status: iniciando...", "Situação atual do agente", Bytes(Icone::status), true, ""},
      {T::item, "Marcações pendentes: —", "Marcações capturadas off-line aguardando sincronização",
       0, true, ""},
      {T::separador, "", "", 0, false, ""},
      {T::item, "Abrir configurações", "Abre a janela de configurações do agente",
       Bytes(Icone::configuracoes), false, ""},
      {T::item, "Testar leitor de digital",
       "Mostra os leitores biométricos detectados e testa uma captura", Bytes(Icone::configuracoes),
       false, ""},
      {T::item, "Ver logs", "Abre a pasta com os arquivos de log do agente", Bytes(Icone::logs),
       false, ""},
      {T::caixa, kCaixa, std::string(textos::kAjudaAutostart), 0, false, ""},
      {T::item, "Ajuda", "Ajuda e suporte", Bytes(Icone::ajuda), false, ""},
      {T::subitem, "Sobre", "Informações sobre o Zunaro Ponto Agente", Bytes(Icone::sobre), false,
       "Ajuda"},
      {T::subitem, "Site do Desenvolvedor", "Abre o site do desenvolvedor no navegador",
       Bytes(Icone::site), false, "Ajuda"},
      {T::separador, "", "", 0, false, ""},
      {T::item, "Sair", "Encerra o agente", Bytes(Icone::sair), false, ""},
  };
  auto menu = camada_.Menu();
  ASSERT_EQ(menu.size(), esperado.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(esperado[i].titulo);
    EXPECT_EQ(menu[i].tipo, esperado[i].tipo);
    EXPECT_EQ(menu[i].titulos.empty() ? "" : menu[i].titulos.front(), esperado[i].titulo);
    EXPECT_EQ(menu[i].ajuda, esperado[i].ajuda);
    EXPECT_EQ(menu[i].bytesIcone, esperado[i].icone);
    EXPECT_EQ(menu[i].desabilitado, esperado[i].desabilitado);
    auto pai = camada_.ItemPorId(menu[i].pai);
    EXPECT_EQ(pai ? pai->titulo : "", esperado[i].pai);
  }
  // Defaults start with the session: the box is checked.
  EXPECT_TRUE(camada_.Item(kCaixa)->marcado);
  EXPECT_EQ(camada_.Dica(), "Zunaro Ponto Agente — terminal de ponto (REP-P)");
  EXPECT_EQ(camada_.BytesIcone(), Bytes(Icone::aplicacao));

  // Icon and tooltip first; each information entry disabled right after it
  // is added; the status moves only once the hook has returned.
  auto chamadas = camada_.Chamadas();
  ASSERT_GE(chamadas.size(), 6u);
  EXPECT_EQ(chamadas[1], fmt::format("DefinirIcone({} bytes)", Bytes(Icone::aplicacao)));
  EXPECT_EQ(chamadas[2], "DefinirDica(Zunaro Ponto Agente — terminal de ponto (REP-P))");
  EXPECT_EQ(chamadas[3], "AdicionarItem(Status: iniciando..., Situação atual do agente)");
  EXPECT_EQ(chamadas[4], "Desabilitar(1)");
  auto status = camada_.Item("Status: ativo");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->titulos, (std::vector<std::string>{"Status: iniciando...", "Status: ativo"}));

  // Clicks reach their actions.
  EXPECT_TRUE(camada_.Clicar("Abrir configurações"));
  ASSERT_TRUE(camada_.EsperarAguardando("Testar leitor de digital"));
  EXPECT_TRUE(camada_.Clicar("Testar leitor de digital"));
  ASSERT_TRUE(camada_.EsperarAguardando("Ver logs"));
  EXPECT_TRUE(camada_.Clicar("Ver logs"));
  ASSERT_TRUE(camada_.EsperarAguardando("Site do Desenvolvedor"));
  EXPECT_TRUE(camada_.Clicar("Site do Desenvolvedor"));
  ASSERT_TRUE(camada_.EsperarAguardando("Sobre"));
  EXPECT_TRUE(camada_.Clicar("Sobre"));
  ASSERT_TRUE(camada_.EsperarAguardando("Sair"));
  EXPECT_FALSE(camada_.Clicar("Ajuda"));  // opens its sub-menu, nothing else
  EXPECT_FALSE(camada_.Clicar("Marcações pendentes: 2"));
  EXPECT_EQ(janelasConfig_, 1);
  EXPECT_EQ(janelasBiometria_, 1);
  EXPECT_EQ(servico_->perguntasPaginas, 2);
  {
    std::lock_guard t(m_);
    EXPECT_EQ(pastas_, std::vector<fs::path>{logs_});
    EXPECT_EQ(urls_, std::vector<std::string>{std::string(config::padroes::kSiteDesenvolvedor)});
  }
  EXPECT_EQ(Caixas(), std::vector<std::string>{
                          "Zunaro Ponto Agente|Zunaro Ponto Agente v1.0.0\nMantém o terminal de "
                          "ponto funcionando quando a internet cair, sincronizando as marcações "
                          "capturadas off-line assim que a conexão volta."});

  EXPECT_TRUE(camada_.Clicar("Sair"));
  Terminar();
  EXPECT_EQ(camada_.PedidosDeSaida(), 1);
  EXPECT_FALSE(camada_.Clicar("Sair"));  // the loop has ended
  EXPECT_EQ(Paradas(), 1);
  EXPECT_EQ(chamadasInicio_, 1);
  if (logAqui_) {
    auto log = Log();
    EXPECT_TRUE(log.ends_with("[INFO] agente encerrado\n")) << log;
  }
}

TEST_F(Bandeja, FalhaAoIniciarMostraACaixaENaoIniciaOServico) {
  erroInicio_ = "ler certificado: arquivo ilegível";
  Portao caixa;
  portaoCaixa_ = &caixa;
  Iniciar();
  ASSERT_TRUE(EsperarTitulo(textos::kStatusIniciando, "Status: falha ao iniciar"));
  ASSERT_TRUE(camada_.EsperarQue([&] { return caixa.AlguemEsperando(); }));
  EXPECT_EQ(Caixas(),
            std::vector<std::string>{"Zunaro Ponto Agente|Não foi possível iniciar o "
                                     "serviço local:\nler certificado: arquivo ilegível"});
  // While the box is open: no count yet, and clicks go nowhere.
  EXPECT_EQ(Titulo(textos::kPendentesInicial), "Marcações pendentes: —");
  EXPECT_FALSE(camada_.Clicar("Abrir configurações"));

  caixa.Abrir();
  ASSERT_TRUE(EsperarTitulo(textos::kPendentesInicial, "Marcações pendentes: 0"));
  ASSERT_TRUE(camada_.EsperarAguardando("Abrir configurações"));
  EXPECT_EQ(janelasConfig_, 0);  // the early click was not kept
  // Without the service no settings listener of this agent serves the
  // page: a window would show whatever else holds the port.
  EXPECT_TRUE(camada_.Clicar("Abrir configurações"));
  ASSERT_TRUE(camada_.EsperarQue([&] { return Caixas().size() == 2; }));
  EXPECT_EQ(Caixas()[1],
            "Zunaro Ponto Agente|Não foi possível abrir a página:\no serviço local não foi "
            "iniciado");
  ASSERT_TRUE(camada_.EsperarAguardando("Sair"));
  EXPECT_EQ(janelasConfig_, 0);

  EXPECT_TRUE(camada_.Clicar("Sair"));
  Terminar();
  EXPECT_EQ(Paradas(), 0);
  if (logAqui_) {
    auto log = Log();
    EXPECT_NE(
        log.find("[ERROR] falha ao iniciar servidor local: ler certificado: arquivo ilegível\n"),
        std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with("[INFO] agente encerrado\n")) << log;
  }
}

// On a machine shared by several sessions the settings port is taken by the
// agent that started first: this agent's windows would show that agent's
// pages, so neither window opens and a box says why, for as long as the
// listener is not up.
TEST_F(Bandeja, PortaDasPaginasEmUsoMostraACaixaENaoAbreJanela) {
  servico_->paginas = Falha(Erro::DoSistema(std::make_error_code(std::errc::address_in_use),
                                            "listen tcp 127.0.0.1:47201"));
  Iniciar();
  ASSERT_TRUE(EsperarTitulo(textos::kStatusIniciando, "Status: ativo"));
  const std::string caixa =
      "Zunaro Ponto Agente|Não foi possível abrir a página: a porta 47201 está em uso por outro "
      "agente (o de outra sessão de usuário neste computador).\nEncerre o agente na outra sessão "
      "e inicie este novamente.";
  std::size_t vezes = 0;
  for (auto entrada : {"Abrir configurações", "Testar leitor de digital", "Abrir configurações"}) {
    SCOPED_TRACE(entrada);
    ASSERT_TRUE(camada_.EsperarAguardando(entrada));
    EXPECT_TRUE(camada_.Clicar(entrada));
    ++vezes;
    ASSERT_TRUE(camada_.EsperarQue([&] { return Caixas().size() == vezes; }));
    EXPECT_EQ(Caixas().back(), caixa);
  }
  ASSERT_TRUE(camada_.EsperarAguardando("Sair"));
  EXPECT_EQ(janelasConfig_, 0);
  EXPECT_EQ(janelasBiometria_, 0);
  EXPECT_EQ(servico_->perguntasPaginas, 3);
}

TEST_F(Bandeja, CliquesDuranteOGanchoDeInicioSaoDescartados) {
  Portao inicio;
  portaoInicio_ = &inicio;
  Iniciar();
  ASSERT_TRUE(camada_.EsperarQue([&] { return inicio.AlguemEsperando(); }));
  EXPECT_EQ(Titulo(textos::kStatusIniciando), "Status: iniciando...");
  for (auto titulo : {"Abrir configurações", "Sobre", "Sair"}) {
    EXPECT_FALSE(camada_.Clicar(titulo)) << titulo;
  }
  inicio.Abrir();
  ASSERT_TRUE(camada_.EsperarAguardando("Sair"));
  EXPECT_EQ(janelasConfig_, 0);
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(camada_.PedidosDeSaida(), 0);
}

TEST_F(Bandeja, CliquesComASobreAbertaSaoDescartados) {
  Iniciar();
  ASSERT_TRUE(camada_.EsperarAguardando("Sobre"));
  Portao caixa;
  portaoCaixa_ = &caixa;
  EXPECT_TRUE(camada_.Clicar("Sobre"));
  ASSERT_TRUE(camada_.EsperarQue([&] { return caixa.AlguemEsperando(); }));
  EXPECT_FALSE(camada_.Clicar("Abrir configurações"));
  EXPECT_FALSE(camada_.Clicar("Sair"));
  caixa.Abrir();
  ASSERT_TRUE(camada_.EsperarAguardando("Abrir configurações"));
  EXPECT_EQ(janelasConfig_, 0);
  EXPECT_EQ(camada_.PedidosDeSaida(), 0);
  EXPECT_TRUE(camada_.Clicar("Abrir configurações"));
  ASSERT_TRUE(camada_.EsperarQue([&] { return janelasConfig_ == 1; }));
}

TEST_F(Bandeja, AlternarAutostartAgeNoRegistroNoArquivoENaCaixa) {
  Iniciar();
  ASSERT_TRUE(camada_.EsperarAguardando(kCaixa));
  ASSERT_TRUE(agente_.config.Atual()->IniciarComWindows);
  ASSERT_TRUE(camada_.Item(kCaixa)->marcado);

  struct Passo {
    bool depois;
  };
  for (Passo p : {Passo{false}, Passo{true}, Passo{false}}) {
    SCOPED_TRACE(p.depois);
    ASSERT_TRUE(camada_.EsperarAguardando(kCaixa));
    EXPECT_TRUE(camada_.Clicar(kCaixa));
    ASSERT_TRUE(camada_.EsperarQue([&] { return camada_.Item(kCaixa)->marcado == p.depois; }));
    EXPECT_EQ(agente_.config.Atual()->IniciarComWindows, p.depois);
    EXPECT_EQ(autostart::EstaHabilitado(), p.depois);
    auto arquivo = NovoArmazem();
    auto lido = arquivo->Carregar();
    ASSERT_TRUE(lido);
    EXPECT_EQ((*lido)->IniciarComWindows, p.depois);
  }
  EXPECT_TRUE(Caixas().empty());
}

// Linux only: Windows has no folder to spoil, and no way to make the Run key
// fail for this process alone; the key's failure is the autostart package's
// own test there, and the box after it is the same code on both platforms.
#if !defined(_WIN32)
TEST_F(Bandeja, FalhaAoAlternarMantemTudoEMostraACaixa) {
  // Start unchecked, and make the autostart folder impossible to create.
  auto c = *agente_.config.Atual();
  c.IniciarComWindows = false;
  ASSERT_TRUE(agente_.config.Salvar(c));
  fs::create_directories(raiz_ / "cfg");
  std::ofstream(raiz_ / "cfg" / "autostart") << "não é uma pasta";

  Iniciar();
  ASSERT_TRUE(camada_.EsperarAguardando(kCaixa));
  EXPECT_FALSE(camada_.Item(kCaixa)->marcado);
  EXPECT_TRUE(camada_.Clicar(kCaixa));
  ASSERT_TRUE(camada_.EsperarQue([&] { return !Caixas().empty(); }));
  ASSERT_TRUE(camada_.EsperarAguardando(kCaixa));

  auto caixas = Caixas();
  ASSERT_EQ(caixas.size(), 1u);
  EXPECT_TRUE(
      caixas[0].starts_with("Zunaro Ponto Agente|Não foi possível alterar a "
                            "inicialização automática:\nabrir chave de inicialização "
                            "automática: "))
      << caixas[0];
  EXPECT_FALSE(agente_.config.Atual()->IniciarComWindows);
  EXPECT_FALSE(camada_.Item(kCaixa)->marcado);
  EXPECT_FALSE(NovoArmazem()->Carregar().value()->IniciarComWindows);
  for (const auto& ch : camada_.Chamadas()) EXPECT_FALSE(ch.starts_with("Marcar(")) << ch;

  camada_.Sair();
  Terminar();
  if (logAqui_) {
    EXPECT_NE(Log().find("[ERROR] falha ao alternar inicialização automática: abrir chave de "
                         "inicialização automática: "),
              std::string::npos)
        << Log();
  }
}
#endif

TEST_F(Bandeja, AlternarDepoisDeSalvarNaPaginaUsaORegistroAtual) {
  Iniciar();
  ASSERT_TRUE(camada_.EsperarAguardando(kCaixa));
  ASSERT_TRUE(camada_.Item(kCaixa)->marcado);

  // The settings page saves a new address and token and switches the
  // setting off; the checkbox still shows it on.
  auto pagina = *agente_.config.Atual();
  pagina.BackendURL = "https://backend.exemplo";
  pagina.TerminalToken = "token-da-pagina";
  pagina.IniciarComWindows = false;
  ASSERT_TRUE(agente_.config.Salvar(pagina));

  EXPECT_TRUE(camada_.Clicar(kCaixa));
  ASSERT_TRUE(camada_.EsperarQue([&] { return agente_.config.Atual()->IniciarComWindows; }));
  ASSERT_TRUE(camada_.EsperarAguardando(kCaixa));
  EXPECT_TRUE(autostart::EstaHabilitado());  // Habilitar, from the record's "off"
  EXPECT_TRUE(camada_.Item(kCaixa)->marcado);
  auto lido = NovoArmazem()->Carregar();
  ASSERT_TRUE(lido);
  EXPECT_EQ((*lido)->BackendURL, "https://backend.exemplo");
  EXPECT_EQ((*lido)->TerminalToken, "token-da-pagina");
  EXPECT_TRUE((*lido)->IniciarComWindows);
}

TEST_F(Bandeja, ParadaUmaSoVezComSairEFimDaSessao) {
  Iniciar();
  ASSERT_TRUE(camada_.EsperarAguardando("Sair"));
  std::thread sinal([&] { camada_.FimDaSessao(); });
  camada_.Clicar("Sair");
  sinal.join();
  Terminar();
  EXPECT_EQ(Paradas(), 1);
  if (logAqui_) {
    auto log = Log();
    EXPECT_TRUE(log.ends_with("[INFO] agente encerrado\n")) << log;
    EXPECT_EQ(log.find("agente encerrado"), log.rfind("agente encerrado")) << log;
  }
}

TEST_F(Bandeja, FimDaSessaoDuranteOGanchoParaOServicoQueEleDevolve) {
  Portao inicio;
  portaoInicio_ = &inicio;
  acoes_.prazoGanchoInicio = 50ms;  // the on-exit action gives up waiting
  Iniciar();
  ASSERT_TRUE(camada_.EsperarQue([&] { return inicio.AlguemEsperando(); }));
  camada_.FimDaSessao();
  Terminar();
  EXPECT_EQ(Paradas(), 0);
  inicio.Abrir();  // the hook returns a service after the tray has gone
  ASSERT_TRUE(camada_.EsperarQue([&] { return Paradas() == 1; }));
}

TEST_F(Bandeja, MonitorAtualizaAContagemEAcabaComABandeja) {
  acoes_.periodoPendentes = 20ms;
  Iniciar();
  ASSERT_TRUE(EsperarTitulo(textos::kPendentesInicial, "Marcações pendentes: 0"));
  auto dir = agente_.Fila();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(fila::Enfileirar(*dir, *agente_.protetor, "123", "9999", tempo::Agora()));
  EXPECT_TRUE(EsperarTitulo(textos::kPendentesInicial, "Marcações pendentes: 1"));
  camada_.Sair();
  Terminar();  // with 120 s allowed for tasks: returning shows the monitor ended
}

TEST(Pendentes, SemPastaDaFilaMostraErro) {
  apoio::PastaTemporaria pasta("tray_pendentes_");
  apoio::AgenteDeTeste agente(pasta.Caminho());
  CamadaFalsa camada;
  Entrada e = camada.AdicionarItem("Marcações pendentes: —", "");
  agente::Partes partes = agente.partes;
  partes.fila = []() -> Resultado<fs::path> { return Falha(std::string("sem pasta")); };
  atualizarPendentes(camada, e, partes);
  EXPECT_EQ(camada.ItemPorId(e)->titulo, "Marcações pendentes: erro");
  // A folder that cannot be listed counts 0.
  partes.fila = []() -> Resultado<fs::path> { return fs::path("/nao/existe/fila"); };
  atualizarPendentes(camada, e, partes);
  EXPECT_EQ(camada.ItemPorId(e)->titulo, "Marcações pendentes: 0");
}

TEST(Cliques, SoQuemEsperaRecebeENadaFicaGuardado) {
  Cliques c;
  EXPECT_FALSE(c.Entregar(1));  // nobody waits: dropped
  std::optional<Entrada> recebido;
  const std::array<Entrada, 2> conjunto = {1, 2};
  std::thread t([&] { recebido = c.Esperar(conjunto); });
  while (!c.Aguardando(2)) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(c.Entregar(3));
  EXPECT_TRUE(c.Entregar(2));
  t.join();
  EXPECT_EQ(recebido, 2);
  EXPECT_TRUE(c.Encerrar());
  EXPECT_FALSE(c.Encerrar());
  EXPECT_EQ(c.Esperar(conjunto), std::nullopt);
  EXPECT_FALSE(c.Entregar(1));
}

}  // namespace
}  // namespace zunaro::tray
