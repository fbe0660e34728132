// The built agent, started as a user's session would start it: its own
// home, data, config and runtime folders, and no session bus.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/config_padrao.hpp"
#include "apoio/processo.hpp"
#include "autostart/autostart.hpp"
#include "server/cliente.hpp"
#include "sincronizacao/backend_local.hpp"

namespace {

namespace fs = std::filesystem;
using zunaro::apoio::Aguardar;
using zunaro::apoio::LerArquivo;
using zunaro::apoio::UltimaLinha;

// The build folder's agent; the path CMake gave at build time when the
// environment does not say.
std::string Executavel() {
  if (const char* build = std::getenv("ZUNARO_BUILD"); build && *build) {
    return std::string(build) + "/zunaro-ponto-agente";
  }
  return ZUNARO_AGENTE;
}

// The agent with its output in `saida`.
class Agente : public zunaro::apoio::Processo {
 public:
  Agente(const std::vector<std::string>& ambiente, const fs::path& saida)
      : Processo({Executavel()}, ambiente, saida) {
    EXPECT_EQ(Erro(), 0) << "posix_spawn " << Executavel() << ": " << std::strerror(Erro());
  }
};

class AgenteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pasta_.Caminho().empty());
    raiz_ = pasta_.Caminho();
    for (const auto& [nome, valor] : zunaro::apoio::PastasDeUsuario(raiz_)) Definir(nome, valor);
  }

  // This process sees the same variables, to look at the autostart entry;
  // they are put back when the test ends.
  void Definir(const std::string& nome, const fs::path& valor) {
    variaveis_.try_emplace(nome, nome).first->second.Definir(valor.string());
  }

  // The test's environment (sanitizer options included, our folders in
  // place) with no session bus. Headless on purpose: these tests are about
  // the start-up order, and a display would hand the agent to the tray
  // (tested apart).
  std::vector<std::string> Ambiente() const {
    return zunaro::apoio::AmbienteSem({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"});
  }

  fs::path Pasta() const { return raiz_ / "dados" / "ZunaroPontoAgente"; }
  fs::path Log() const { return Pasta() / "logs" / "agente.log"; }

  bool LogContem(std::string_view texto) const {
    return LerArquivo(Log()).find(texto) != std::string::npos;
  }

  zunaro::apoio::PastaTemporaria pasta_{"agente_test_"};
  fs::path raiz_;
  std::map<std::string, zunaro::apoio::Variavel> variaveis_;
};

TEST_F(AgenteTest, PrimeiraPartidaSegundaInstanciaEEncerramento) {
  constexpr std::string_view kLinhaInicial =
      "agente iniciando — porta=47200 pareado=false autostart=true";
  Agente primeiro(Ambiente(), raiz_ / "primeiro.txt");
  ASSERT_TRUE(Aguardar([&] { return LogContem(kLinhaInicial) || primeiro.Terminou(); }))
      << LerArquivo(raiz_ / "primeiro.txt");
  ASSERT_FALSE(primeiro.Terminou()) << LerArquivo(raiz_ / "primeiro.txt");

  EXPECT_EQ(fs::status(Pasta()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(LerArquivo(Pasta() / "config.json"), zunaro::apoio::kConfigPadrao);
  // The entry follows the start-up line.
  EXPECT_TRUE(Aguardar([] { return zunaro::autostart::EstaHabilitado(); }));

  // The listeners log their start on their own tasks; once both lines are
  // in, the first agent writes nothing more until it is asked something.
  ASSERT_TRUE(Aguardar([&] {
    return LogContem("servidor local iniciado em") &&
           LogContem("página de configurações disponível em");
  }));

  // A second start in the same session leaves at once and touches nothing.
  const std::string log_antes = LerArquivo(Log());
  Agente segundo(Ambiente(), raiz_ / "segundo.txt");
  EXPECT_EQ(segundo.AguardarFim(), 0);
  EXPECT_EQ(LerArquivo(raiz_ / "segundo.txt"),
            "Zunaro Ponto Agente: O Zunaro Ponto Agente já está em execução — veja o ícone na "
            "bandeja do sistema (perto do relógio).\n");
  EXPECT_EQ(LerArquivo(Log()), log_antes);
  EXPECT_FALSE(primeiro.Terminou());

  primeiro.Sinal(SIGTERM);
  EXPECT_EQ(primeiro.AguardarFim(), 0) << LerArquivo(raiz_ / "primeiro.txt");
  std::string ultima = UltimaLinha(LerArquivo(Log()));
  EXPECT_TRUE(ultima.ends_with("agente encerrado")) << ultima;
}

TEST_F(AgenteTest, ConfiguracaoExistenteGuiaAPartida) {
  // Paired through a token written in clear, start with the session off
  // while an entry exists: the entry goes and the token gets protected.
  fs::create_directories(Pasta());
  std::ofstream(Pasta() / "config.json")
      << R"({"terminal_token": "token-em-claro", "iniciar_com_windows": false})";
  ASSERT_TRUE(zunaro::autostart::Habilitar());

  Agente agente(Ambiente(), raiz_ / "saida.txt");
  ASSERT_TRUE(Aguardar([&] {
    return LogContem("agente iniciando — porta=47200 pareado=true autostart=false") ||
           agente.Terminou();
  })) << LerArquivo(raiz_ / "saida.txt");
  ASSERT_FALSE(agente.Terminou()) << LerArquivo(raiz_ / "saida.txt");
  EXPECT_TRUE(Aguardar([] { return !zunaro::autostart::EstaHabilitado(); }));
  EXPECT_EQ(LerArquivo(Pasta() / "config.json").find("token-em-claro"), std::string::npos);

  agente.Sinal(SIGINT);
  EXPECT_EQ(agente.AguardarFim(), 0);
  EXPECT_TRUE(UltimaLinha(LerArquivo(Log())).ends_with("agente encerrado"));
}

TEST_F(AgenteTest, PastaDeDadosInutilizavelImpedeAPartida) {
  std::ofstream(raiz_ / "arquivo-comum") << "x";
  Definir("XDG_DATA_HOME", raiz_ / "arquivo-comum" / "dados");
  Agente agente(Ambiente(), raiz_ / "saida.txt");
  EXPECT_EQ(agente.AguardarFim(), 1);
  std::string saida = LerArquivo(raiz_ / "saida.txt");
  EXPECT_TRUE(saida.starts_with(
      "Zunaro Ponto Agente: Não foi possível carregar a configuração do agente:\n"))
      << saida;
}

// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t PortaLivre() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  std::uint16_t porta = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    porta = ntohs(a.sin_port);
  }
  ::close(fd);
  return porta;
}

// Stopped while a synchronization pass waits on a backend that answers only
// after 20 s: the agent ends within the service's 5 s stop deadline, with
// status 0, nothing from the sanitizers, "agente encerrado" as the last log
// line, and the punch still queued for the next start.
TEST_F(AgenteTest, ParadaComPassagemPresaNoBackendLento) {
  zunaro::sincronizacao::teste::BackendLocal backend;  // "lento": 20 s
  ASSERT_TRUE(backend.Ativo());
  const std::uint16_t porta = PortaLivre();
  ASSERT_NE(porta, 0);
  fs::create_directories(Pasta());
  std::ofstream(Pasta() / "config.json")
      << R"({"porta": ")" << porta << R"(", "backend_url": ")" << backend.URL("lento")
      << R"(", "terminal_token": "token-lento", "iniciar_com_windows": false})";

  Agente agente(Ambiente(), raiz_ / "saida.txt");
  ASSERT_TRUE(Aguardar([&] {
    return (LogContem("servidor local iniciado em") &&
            LogContem("página de configurações disponível em")) ||
           agente.Terminou();
  })) << LerArquivo(raiz_ / "saida.txt");
  ASSERT_FALSE(agente.Terminou()) << LerArquivo(raiz_ / "saida.txt");
  std::optional<zunaro::server::teste::RespostaHTTP> r;
  ASSERT_TRUE(Aguardar([&] {
    r = zunaro::server::teste::Pedir(porta, true, "POST", "/marcar", {},
                                     R"({"matricula":"4242","pin":"1"})");
    return r.has_value();
  }));
  ASSERT_EQ(r->status, 200) << r->corpo;
  ASSERT_TRUE(Aguardar([&] { return backend.Recebidas().size() == 1; }));

  const auto inicio = std::chrono::steady_clock::now();
  agente.Sinal(SIGTERM);
  const auto fim = agente.AguardarFim();
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  std::printf("parada com passagem presa: %.3f s\n",
              std::chrono::duration<double>(duracao).count());
  EXPECT_EQ(fim, 0) << LerArquivo(raiz_ / "saida.txt");
  EXPECT_LT(duracao, std::chrono::seconds(5));
  EXPECT_EQ(LerArquivo(raiz_ / "saida.txt"), "") << "the sanitizers or the agent said something";
  const std::string log = LerArquivo(Log());
  EXPECT_TRUE(UltimaLinha(log).ends_with("agente encerrado")) << log;
  EXPECT_NE(log.find("sincronização: passagem interrompida pelo encerramento do agente"),
            std::string::npos)
      << log;
  std::size_t naFila = 0;
  for (const auto& e : fs::directory_iterator(Pasta() / "fila_offline")) {
    if (e.path().extension() == ".json") ++naFila;
  }
  EXPECT_EQ(naFila, 1u);
}

// What the running agent has mapped.
std::string Mapas(int pid) {
  return LerArquivo("/proc/" + std::to_string(pid) + "/maps");
}

// The desktop toolkit and what only it brings in.
constexpr std::string_view kBibliotecasDaTela[] = {"zunaro-ponto-agente-tela",
                                                   "libgtk-3",
                                                   "libgdk-3",
                                                   "libcairo",
                                                   "libpango",
                                                   "appindicator",
                                                   "libX11"};

// Loaded by the libraries that need them at their first use (the keyring's,
// the readers'), never by an idle agent.
constexpr std::string_view kBibliotecasTardias[] = {"libsecret-1", "libglib-2.0", "libgobject-2.0",
                                                    "libgio-2.0",  "libfprint-2", "libcurl"};

// Without a display the agent never opens the desktop module, so nothing of
// the toolkit is mapped, and it still serves. Nor does a paired agent at
// rest map the GLib stack or libcurl.
TEST_F(AgenteTest, SemTelaNaoCarregaOToolkit) {
  fs::create_directories(Pasta());
  std::ofstream(Pasta() / "config.json") << R"({"porta": "0", "terminal_token": "t"})";
  Agente agente(Ambiente(), raiz_ / "saida.txt");
  ASSERT_TRUE(Aguardar([&] {
    return LogContem("servidor local iniciado em") || agente.Terminou();
  })) << LerArquivo(raiz_ / "saida.txt");
  ASSERT_FALSE(agente.Terminou()) << LerArquivo(raiz_ / "saida.txt");
  EXPECT_TRUE(LogContem("bandeja do sistema indisponível (sem sessão gráfica)"))
      << LerArquivo(Log());
  EXPECT_TRUE(LogContem("pareado=true")) << LerArquivo(Log());
  const std::string mapas = Mapas(agente.Pid());
  for (auto nome : kBibliotecasDaTela) EXPECT_EQ(mapas.find(nome), std::string::npos) << nome;
  for (auto nome : kBibliotecasTardias) EXPECT_EQ(mapas.find(nome), std::string::npos) << nome;
  agente.Sinal(SIGTERM);
  EXPECT_EQ(agente.AguardarFim(), 0);
}

// The desktop module is taken only from the agent's private folder, found
// from the executable's own path: installed (<prefixo>/bin) that is
// <prefixo>/libexec/zunaro-ponto-agente, anywhere else the executable's own
// folder. A copy of the agent elsewhere, with the build's module on the
// library search path and in the working folder, does not find it. A
// missing, broken or foreign module leaves the agent running without icon,
// with the reason in its log. The display named here does not exist, so even
// a module that loads cannot open it: the agent says so and runs on the same
// way.
TEST_F(AgenteTest, ModuloDaTelaSoNaPastaPrivada) {
  const fs::path build = fs::path(Executavel()).parent_path();
  const fs::path modulo = build / "zunaro-ponto-agente-tela.so";
  ASSERT_TRUE(fs::exists(modulo));
  constexpr const char* kInstalado = "bin";
  constexpr const char* kPrivada = "libexec/zunaro-ponto-agente";
  struct Caso {
    const char* nome;
    const char* pastaAgente;         // where the copy of the agent goes
    const char* pastaModulo;         // where the module goes
    std::optional<fs::path> copiar;  // what goes there, as the module
    const char* conteudo;            // or these bytes; neither: no module
    const char* motivo;              // how the log line's reason begins
    bool carregado;                  // whether the module ends up mapped
  };
  const Caso casos[] = {
      {"ausente", kInstalado, kPrivada, std::nullopt, nullptr, "abrir módulo da tela ", false},
      {"corrompido", kInstalado, kPrivada, std::nullopt, "isto não é um objeto compartilhado",
       "abrir módulo da tela ", false},
      {"de outra versão", kInstalado, kPrivada, fs::path(ZUNARO_MODULO_ALHEIO), nullptr,
       "módulo da tela ", false},
      {"o do agente, instalado", kInstalado, kPrivada, modulo, nullptr,
       "não foi possível abrir a tela gráfica", true},
      {"o do agente, ao lado do instalado", kInstalado, kInstalado, modulo, nullptr,
       "abrir módulo da tela ", false},
      {"o do agente, ao lado fora de um bin", "outra", "outra", modulo, nullptr,
       "não foi possível abrir a tela gráfica", true},
  };
  const fs::path antes = fs::current_path();
  fs::current_path(build);  // holds the real module
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    zunaro::apoio::PastaTemporaria pasta("agente_modulo_");
    const fs::path bin = pasta.Caminho() / c.pastaAgente;
    const fs::path privada = pasta.Caminho() / c.pastaModulo;
    fs::create_directories(bin);
    fs::create_directories(privada);
    fs::copy_file(Executavel(), bin / "zunaro-ponto-agente");
    if (c.copiar) fs::copy_file(*c.copiar, privada / modulo.filename());
    if (c.conteudo) std::ofstream(privada / modulo.filename()) << c.conteudo;

    fs::remove_all(Pasta());
    fs::create_directories(Pasta());
    std::ofstream(Pasta() / "config.json") << R"({"porta": "0"})";
    auto ambiente = zunaro::apoio::AmbienteSem(
        {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "LSAN_OPTIONS"});
    ambiente.push_back("DISPLAY=:65123");
    // The toolkit's own caches, once the module is in, live until exit.
    ambiente.push_back("LSAN_OPTIONS=suppressions=" + std::string(ZUNARO_DIR_FONTES) +
                       "/tests/tray/lsan_gtk.supp:print_suppressions=0");
    ambiente.push_back("LD_LIBRARY_PATH=" + build.string());
    zunaro::apoio::Processo agente({(bin / "zunaro-ponto-agente").string()}, ambiente,
                                   raiz_ / "saida.txt");
    ASSERT_TRUE(Aguardar([&] {
      return LogContem("servidor local iniciado em") || agente.Terminou();
    })) << LerArquivo(raiz_ / "saida.txt");
    ASSERT_FALSE(agente.Terminou()) << LerArquivo(raiz_ / "saida.txt");
    EXPECT_TRUE(LogContem(std::string("bandeja do sistema indisponível (") + c.motivo))
        << LerArquivo(Log());
    const std::string mapas = Mapas(agente.Pid());
    // Never the build's module, whatever else happened.
    EXPECT_EQ(mapas.find(modulo.string()), std::string::npos);
    if (c.carregado) {
      EXPECT_NE(mapas.find((privada / modulo.filename()).string()), std::string::npos);
    } else {
      for (auto nome : kBibliotecasDaTela) EXPECT_EQ(mapas.find(nome), std::string::npos) << nome;
    }
    agente.Sinal(SIGTERM);
    EXPECT_EQ(agente.AguardarFim(), 0) << LerArquivo(raiz_ / "saida.txt");
  }
  fs::current_path(antes);
}

}  // namespace
