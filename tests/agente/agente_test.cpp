// The built agent, started as a user's session would start it: its own
// home, data, config and runtime folders, and no session bus.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "autostart/autostart.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the sanitizer build on a loaded machine starts slowly.
constexpr auto kLimite = 120s;

constexpr std::string_view kArquivoPadrao = R"({
  "porta": "47200",
  "backend_url": "https://app.zunaro.com.br",
  "terminal_token": "",
  "origens_permitidas": [
    "https://app.zunaro.com.br",
    "https://www.morvedi.com.br"
  ],
  "iniciar_com_windows": true,
  "nivel_log": "info"
})";

std::string LerArquivo(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Aguardar(const std::function<bool()>& condicao) {
  const auto limite = std::chrono::steady_clock::now() + kLimite;
  while (std::chrono::steady_clock::now() < limite) {
    if (condicao()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condicao();
}

std::string UltimaLinha(const std::string& texto) {
  std::string_view t = texto;
  while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  auto quebra = t.rfind('\n');
  return std::string(quebra == std::string_view::npos ? t : t.substr(quebra + 1));
}

// The build folder's agent; the path CMake gave at build time when the
// environment does not say.
std::string Executavel() {
  if (const char* build = std::getenv("ZUNARO_BUILD"); build && *build) {
    return std::string(build) + "/zunaro-ponto-agente";
  }
  return ZUNARO_AGENTE;
}

class Agente {
 public:
  Agente(const std::vector<std::string>& ambiente, const fs::path& saida) {
    std::vector<char*> env;
    for (const auto& v : ambiente) env.push_back(const_cast<char*>(v.c_str()));
    env.push_back(nullptr);
    std::string exe = Executavel();
    char* argv[] = {exe.data(), nullptr};

    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    int erro = posix_spawn(&pid_, exe.c_str(), &acoes, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) {
      ADD_FAILURE() << "posix_spawn " << exe << ": " << std::strerror(erro);
      pid_ = -1;
    }
  }
  ~Agente() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Exit status, or 128 + signal; nothing while it still runs.
  std::optional<int> Terminou() {
    if (status_ || pid_ <= 0) return status_;
    int s = 0;
    if (waitpid(pid_, &s, WNOHANG) == pid_) {
      status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    }
    return status_;
  }
  std::optional<int> AguardarFim() {
    Aguardar([&] { return Terminou().has_value(); });
    return status_;
  }
  void Sinal(int sinal) { kill(pid_, sinal); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class AgenteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "agente_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    for (const char* p : {"casa", "dados", "configuracao", "execucao"}) {
      fs::create_directory(raiz_ / p);
      fs::permissions(raiz_ / p, fs::perms::owner_all);
    }
    Definir("HOME", raiz_ / "casa");
    Definir("XDG_DATA_HOME", raiz_ / "dados");
    Definir("XDG_CONFIG_HOME", raiz_ / "configuracao");
    Definir("XDG_RUNTIME_DIR", raiz_ / "execucao");
  }
  void TearDown() override {
    // This process saw the same variables, to look at the autostart entry.
    for (const auto& [nome, valor] : antes_) {
      if (valor) {
        setenv(nome.c_str(), valor->c_str(), 1);
      } else {
        unsetenv(nome.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  void Definir(const std::string& nome, const fs::path& valor) {
    if (!variaveis_.contains(nome)) {
      const char* v = std::getenv(nome.c_str());
      antes_.emplace_back(nome, v ? std::optional<std::string>(v) : std::nullopt);
    }
    variaveis_[nome] = valor.string();
    setenv(nome.c_str(), valor.c_str(), 1);
  }

  // The test's environment (sanitizer options included) with our folders in
  // place and no session bus.
  std::vector<std::string> Ambiente() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      std::string nome(v.substr(0, v.find('=')));
      // Headless on purpose: these tests are about the start-up order, and a
      // display would hand the agent to the tray (tested apart).
      if (nome == "DBUS_SESSION_BUS_ADDRESS" || nome == "DISPLAY" || nome == "WAYLAND_DISPLAY" ||
          variaveis_.contains(nome)) {
        continue;
      }
      env.emplace_back(v);
    }
    for (const auto& [nome, valor] : variaveis_) env.push_back(nome + "=" + valor);
    return env;
  }

  fs::path Pasta() const { return raiz_ / "dados" / "ZunaroPontoAgente"; }
  fs::path Log() const { return Pasta() / "logs" / "agente.log"; }

  bool LogContem(std::string_view texto) const {
    return LerArquivo(Log()).find(texto) != std::string::npos;
  }

  fs::path raiz_;
  std::map<std::string, std::string> variaveis_;
  std::vector<std::pair<std::string, std::optional<std::string>>> antes_;
};

TEST_F(AgenteTest, PrimeiraPartidaSegundaInstanciaEEncerramento) {
  constexpr std::string_view kLinhaInicial =
      "agente iniciando — porta=47200 pareado=false autostart=true";
  Agente primeiro(Ambiente(), raiz_ / "primeiro.txt");
  ASSERT_TRUE(Aguardar([&] { return LogContem(kLinhaInicial) || primeiro.Terminou(); }))
      << LerArquivo(raiz_ / "primeiro.txt");
  ASSERT_FALSE(primeiro.Terminou()) << LerArquivo(raiz_ / "primeiro.txt");

  EXPECT_EQ(fs::status(Pasta()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(LerArquivo(Pasta() / "config.json"), kArquivoPadrao);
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
