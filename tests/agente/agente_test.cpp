// The built agent, started as a user's session would start it: its own
// home, data, config and runtime folders, and no session bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/config_padrao.hpp"
#include "apoio/processo.hpp"
#include "autostart/autostart.hpp"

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

}  // namespace
