// The built agent on a real X server (Xvfb) with an XEmbed system tray
// (trayer): its icon docks, a click opens the menu, "Sair", the session's
// stop request and the machine's shutdown end it with status 0 and
// "agente encerrado" last in its log.
// Its menu opens the settings and reader test windows (helper processes
// with the web engine) on the pages the agent serves. Screenshots of the
// open menu and of both windows are left in the build folder
// (tests/tray/bandeja_*.png).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"
#include "logind_falso.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zunaro::apoio::Aguardar;
using zunaro::apoio::Processo;
using zunaro::apoio::UltimaLinha;

std::string Ler(const fs::path& p) {
  return zunaro::apoio::LerArquivo(p);
}

// A command's standard output, run with the test's environment.
std::string Saida(const std::string& comando) {
  std::string texto;
  if (FILE* f = popen((comando + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) texto.append(buf, n);
    pclose(f);
  }
  return texto;
}

struct Geometria {
  int x = 0, y = 0, largura = 0, altura = 0;
};

std::optional<Geometria> GeometriaDe(const std::string& janela) {
  auto texto = Saida("xdotool getwindowgeometry --shell " + janela);
  std::map<std::string, int> v;
  std::istringstream in(texto);
  std::string linha;
  while (std::getline(in, linha)) {
    auto igual = linha.find('=');
    if (igual == std::string::npos) continue;
    try {
      v[linha.substr(0, igual)] = std::stoi(linha.substr(igual + 1));
    } catch (...) {
    }
  }
  if (!v.contains("WIDTH")) return std::nullopt;
  return Geometria{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

std::vector<std::string> Janelas(const std::string& busca) {
  std::vector<std::string> ids;
  std::istringstream in(Saida("xdotool search " + busca));
  std::string id;
  while (in >> id) ids.push_back(id);
  return ids;
}

void Clicar(int x, int y) {
  (void)Saida("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
              " click 1");
}

// Keys to whatever holds the keyboard (an open menu grabs it).
void Teclas(const std::string& teclas) {
  (void)Saida("xdotool key --delay 150 " + teclas);
}

// The most frequent colour of a PNG as "#RRGGBB", or empty.
std::string CorDominante(const fs::path& png) {
  std::istringstream in(Saida("convert '" + png.string() + "' -format %c histogram:info:-"));
  long melhor = -1;
  std::string cor;
  for (std::string linha; std::getline(in, linha);) {
    auto doisPontos = linha.find(':');
    auto cerquilha = linha.find('#');
    if (doisPontos == std::string::npos || cerquilha == std::string::npos) continue;
    long n = std::atol(linha.c_str());
    if (n > melhor) {
      melhor = n;
      cor = linha.substr(cerquilha, 7);
    }
  }
  return cor;
}

class BandejaNaTela : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pasta_.Caminho().empty());
    raiz_ = pasta_.Caminho();
    pastasDeUsuario_ = zunaro::apoio::PastasDeUsuario(raiz_);

    // Xvfb picks a free display and writes its number to the pipe.
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(tubo[1]), "-screen",
                                           "0", "1280x800x24", "-nolisten", "tcp"},
                  AmbienteBase(), raiz_ / "xvfb.txt");
    close(tubo[1]);
    if (xvfb_->Erro() != 0) {
      close(tubo[0]);
      GTEST_SKIP() << "Xvfb não pôde iniciar: " << std::strerror(xvfb_->Erro());
    }
    const std::string numero = zunaro::apoio::LerLinha(tubo[0], 60s);
    close(tubo[0]);
    if (numero.empty()) GTEST_SKIP() << "Xvfb não pôde iniciar: " << Ler(raiz_ / "xvfb.txt");
    display_ = ":" + numero;
    setenv("DISPLAY", display_.c_str(), 1);  // for xdotool and import

    trayer_.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                             "--widthtype", "pixel", "--width", "200",
                                             "--heighttype", "pixel", "--height", "32"},
                    Ambiente(), raiz_ / "trayer.txt");
    ASSERT_EQ(trayer_->Erro(), 0) << "trayer: " << std::strerror(trayer_->Erro());
    ASSERT_TRUE(Aguardar([&] { return !Janelas("--name '^panel$'").empty(); }))
        << Ler(raiz_ / "trayer.txt");
  }

  void TearDown() override {
    agente_.reset();
    trayer_.reset();
    xvfb_.reset();
    unsetenv("DISPLAY");
  }

  std::vector<std::string> AmbienteBase() const {
    // No session bus: the indicator falls back to the XEmbed tray.
    auto env = zunaro::apoio::AmbienteSem(
        {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "HOME", "LSAN_OPTIONS"},
        {"XDG_"});
    for (const auto& [nome, valor] : pastasDeUsuario_) env.push_back(nome + "=" + valor);
    env.push_back("NO_AT_BRIDGE=1");
    // The toolkit's own caches (fonts, D-Bus) live until exit by design.
    env.push_back("LSAN_OPTIONS=suppressions=" + std::string(ZUNARO_DIR_FONTES) +
                  "/tests/tray/lsan_gtk.supp:print_suppressions=0");
    return env;
  }
  std::vector<std::string> Ambiente() const {
    auto env = AmbienteBase();
    env.push_back("DISPLAY=" + display_);
    return env;
  }

  fs::path Log() const { return raiz_ / "dados" / "ZunaroPontoAgente" / "logs" / "agente.log"; }

  // Starts the agent and waits for its icon in the tray.
  std::optional<Geometria> IniciarAgente(const std::vector<std::string>& extra = {}) {
    // Any free port for the HTTPS listener, so other tests' agents are left alone.
    fs::create_directories(raiz_ / "dados" / "ZunaroPontoAgente");
    std::ofstream(raiz_ / "dados" / "ZunaroPontoAgente" / "config.json") << R"({"porta": "0"})";
    auto ambiente = Ambiente();
    ambiente.insert(ambiente.end(), extra.begin(), extra.end());
    agente_.emplace(std::vector<std::string>{ZUNARO_AGENTE}, ambiente, raiz_ / "agente.txt");
    EXPECT_EQ(agente_->Erro(), 0);
    std::optional<Geometria> icone;
    Aguardar([&] {
      if (agente_->Terminou()) return true;
      for (const auto& id : Janelas("--name 'Zunaro Ponto Agente'")) {
        auto g = GeometriaDe(id);
        if (g && g->largura > 1 && g->y >= 0) icone = g;
      }
      return icone.has_value() &&
             Ler(Log()).find("página de configurações disponível") != std::string::npos;
    });
    EXPECT_FALSE(agente_->Terminou()) << Ler(raiz_ / "agente.txt");
    return icone;
  }

  // The open pop-up menu: a visible window of the agent taller than a row.
  std::optional<Geometria> MenuAberto() {
    std::optional<Geometria> menu;
    Aguardar(
        [&] {
          for (const auto& id : Janelas("--onlyvisible --name '^zunaro-ponto-agente$'")) {
            auto g = GeometriaDe(id);
            if (g && g->altura > 100 && g->largura > 100) menu = g;
          }
          return menu.has_value();
        },
        30s);
    return menu;
  }

  // Opens the menu from the icon and picks an entry with the keyboard, as
  // a user may: Down from the top skips the disabled rows, Up wraps to the
  // last one.
  bool Escolher(const Geometria& icone, const std::string& teclas) {
    Clicar(icone.x + icone.largura / 2, icone.y + icone.altura / 2);
    if (!MenuAberto()) return false;
    std::this_thread::sleep_for(500ms);
    Teclas(teclas);
    return true;
  }

  // The helper processes of the agent showing `titulo` (their first argument).
  std::vector<int> Auxiliares(const std::string& titulo) const {
    return zunaro::apoio::Filhos(agente_->Pid(), "zunaro-ponto-agente-janela", titulo);
  }

  // Waits for exactly one window titled `titulo` showing the agent's page
  // (its dark background is the most frequent colour) and saves it as `foto`.
  bool PaginaNaJanela(const std::string& titulo, const fs::path& foto) {
    return Aguardar([&] {
      auto ids = Janelas("--onlyvisible --name '^" + titulo + "$'");
      if (ids.size() != 1) return false;
      (void)Saida("import -window " + ids[0] + " '" + foto.string() + "'");
      return CorDominante(foto) == "#0B1622";
    });
  }

  zunaro::apoio::PastaTemporaria pasta_{"bandeja_tela_"};
  fs::path raiz_;
  std::vector<std::pair<std::string, std::string>> pastasDeUsuario_;
  std::string display_;
  std::optional<Processo> xvfb_, trayer_, agente_;
};

TEST_F(BandejaNaTela, IconeMenuESair) {
  auto icone = IniciarAgente();
  ASSERT_TRUE(icone) << "icon not docked\n" << Ler(raiz_ / "agente.txt");

  // Idle with the tray up and no window open: what it costs, and the web
  // engine stays out of this process.
  std::this_thread::sleep_for(2s);
  const auto pid = std::to_string(agente_->Pid());
  const auto mapas = Ler("/proc/" + pid + "/maps");
  // The toolkit came from the desktop module beside the agent.
  EXPECT_NE(
      mapas.find((fs::path(ZUNARO_AGENTE).parent_path() / "zunaro-ponto-agente-tela.so").string()),
      std::string::npos);
  EXPECT_EQ(mapas.find("webkit"), std::string::npos);
  EXPECT_EQ(mapas.find("WebKit"), std::string::npos);
  std::istringstream status(Ler("/proc/" + pid + "/status")),
      smaps(Ler("/proc/" + pid + "/smaps_rollup"));
  for (std::string linha; std::getline(status, linha);) {
    if (linha.starts_with("VmRSS")) std::cout << "agente ocioso com bandeja: " << linha << "\n";
  }
  for (std::string linha; std::getline(smaps, linha);) {
    if (linha.starts_with("Pss:")) std::cout << "agente ocioso com bandeja: " << linha << "\n";
  }

  Clicar(icone->x + icone->largura / 2, icone->y + icone->altura / 2);
  auto menu = MenuAberto();
  ASSERT_TRUE(menu) << "menu did not open";
  std::this_thread::sleep_for(1s);  // let it draw
  const fs::path foto = fs::path(ZUNARO_DIR_BUILD) / "tests" / "tray" / "bandeja_menu.png";
  (void)Saida("import -window root -crop " + std::to_string(menu->largura + 40) + "x" +
              std::to_string(menu->altura + 40) + "+" + std::to_string(std::max(0, menu->x - 20)) +
              "+0 '" + foto.string() + "'");
  EXPECT_TRUE(fs::exists(foto));

  // "Sair" is the last row.
  Clicar(menu->x + 40, menu->y + menu->altura - 14);
  auto fim = agente_->AguardarFim();
  ASSERT_TRUE(fim) << "still running after Sair";
  EXPECT_EQ(*fim, 0) << Ler(raiz_ / "agente.txt");
  EXPECT_EQ(UltimaLinha(Ler(Log())).substr(24), "[INFO] agente encerrado") << Ler(Log());
  EXPECT_TRUE(Janelas("--name 'Zunaro Ponto Agente'").empty());
}

TEST_F(BandejaNaTela, PedidoDeParadaDaSessaoEncerraUmaVez) {
  auto icone = IniciarAgente();
  ASSERT_TRUE(icone) << "icon not docked\n" << Ler(raiz_ / "agente.txt");
  agente_->Sinal(SIGTERM);
  agente_->Sinal(SIGHUP);
  auto fim = agente_->AguardarFim();
  ASSERT_TRUE(fim) << "still running after SIGTERM";
  EXPECT_EQ(*fim, 0) << Ler(raiz_ / "agente.txt");
  const auto log = Ler(Log());
  EXPECT_EQ(UltimaLinha(log).substr(24), "[INFO] agente encerrado") << log;
  EXPECT_EQ(log.find("agente encerrado"), log.rfind("agente encerrado")) << log;
  EXPECT_EQ(log.find("erro ao encerrar"), std::string::npos) << log;
}

TEST_F(BandejaNaTela, DesligamentoDoSistemaEncerraAntesDeSoltarATrava) {
  auto logind = zunaro::tray::teste::LogindFalso::Iniciar();
  if (!logind) GTEST_SKIP() << "dbus-daemon indisponível";
  auto icone = IniciarAgente({"DBUS_SYSTEM_BUS_ADDRESS=" + logind->Endereco()});
  ASSERT_TRUE(icone) << "icon not docked\n" << Ler(raiz_ / "agente.txt");
  ASSERT_TRUE(Aguardar([&] { return logind->Pedidos().size() == 1; })) << "no delay lock asked";
  EXPECT_FALSE(logind->TravasLiberadas());

  logind->Anunciar(true);
  auto fim = agente_->AguardarFim();
  ASSERT_TRUE(fim) << "still running after the shutdown was announced";
  EXPECT_EQ(*fim, 0) << Ler(raiz_ / "agente.txt");
  EXPECT_EQ(UltimaLinha(Ler(Log())).substr(24), "[INFO] agente encerrado") << Ler(Log());
  EXPECT_TRUE(logind->TravasLiberadas());
}

TEST_F(BandejaNaTela, TelaPerdidaAindaEncerraOAgente) {
  // The X server goes away with the session, before any stop request.
  auto icone = IniciarAgente();
  ASSERT_TRUE(icone) << "icon not docked\n" << Ler(raiz_ / "agente.txt");
  trayer_.reset();
  xvfb_.reset();
  auto fim = agente_->AguardarFim();
  ASSERT_TRUE(fim) << "still running without its display";
  EXPECT_EQ(*fim, 0) << Ler(raiz_ / "agente.txt");
  EXPECT_EQ(UltimaLinha(Ler(Log())).substr(24), "[INFO] agente encerrado") << Ler(Log());
}

TEST_F(BandejaNaTela, MenuAbreConfiguracoesETesteDoLeitor) {
  auto icone = IniciarAgente();
  ASSERT_TRUE(icone) << "icon not docked\n" << Ler(raiz_ / "agente.txt");
  const std::string config = "Zunaro Ponto Agente — Configurações";
  const std::string leitor = "Zunaro Ponto Agente — Testar biometria";
  const fs::path fotos = fs::path(ZUNARO_DIR_BUILD) / "tests" / "tray";

  // "Abrir configurações" is the first entry that can be picked.
  ASSERT_TRUE(Escolher(*icone, "Down Return")) << "menu did not open";
  EXPECT_TRUE(PaginaNaJanela(config, fotos / "bandeja_configuracoes.png"))
      << "settings page not shown\n"
      << Ler(raiz_ / "agente.txt") << Ler(Log());
  const auto primeiro = Auxiliares(config);
  ASSERT_EQ(primeiro.size(), 1u);

  // Paired on the page: the token typed into its field and sent with Enter
  // is stored, protected.
  const fs::path arquivoConfig = raiz_ / "dados" / "ZunaroPontoAgente" / "config.json";
  {
    auto janela = Janelas("--onlyvisible --name '^" + config + "$'");
    ASSERT_EQ(janela.size(), 1u);
    auto g = GeometriaDe(janela[0]);
    ASSERT_TRUE(g);
    Clicar(g->x + g->largura / 2, g->y + 254);  // the token field
    (void)Saida("xdotool type --delay 60 token-da-tela");
    Teclas("Return");
  }
  EXPECT_TRUE(Aguardar([&] {
    return Ler(arquivoConfig).find("\"terminal_token\": \"zp1") != std::string::npos;
  })) << Ler(arquivoConfig);
  EXPECT_EQ(Ler(arquivoConfig).find("token-da-tela"), std::string::npos);

  // Hidden (as a minimised window is), then asked for again: the same
  // window comes back; no second one opens.
  auto ids = Janelas("--onlyvisible --name '^" + config + "$'");
  ASSERT_EQ(ids.size(), 1u);
  (void)Saida("xdotool windowunmap --sync " + ids[0]);
  ASSERT_TRUE(
      Aguardar([&] { return Janelas("--onlyvisible --name '^" + config + "$'").empty(); }, 30s));
  ASSERT_TRUE(Escolher(*icone, "Down Return")) << "menu did not open again";
  EXPECT_TRUE(
      Aguardar([&] { return Janelas("--onlyvisible --name '^" + config + "$'") == ids; }, 60s))
      << "window not brought back";
  EXPECT_EQ(Auxiliares(config), primeiro);
  EXPECT_EQ(Janelas("--name '^" + config + "$'").size(), 1u);

  // "Testar leitor de digital", the next entry: its own window, both open.
  ASSERT_TRUE(Escolher(*icone, "Down Down Return")) << "menu did not open a third time";
  EXPECT_TRUE(PaginaNaJanela(leitor, fotos / "bandeja_leitor.png"))
      << "reader test page not shown\n"
      << Ler(raiz_ / "agente.txt") << Ler(Log());
  EXPECT_EQ(Auxiliares(leitor).size(), 1u);
  EXPECT_EQ(Auxiliares(config), primeiro);

  // The web engine lives in the helpers only.
  EXPECT_EQ(Ler("/proc/" + std::to_string(agente_->Pid()) + "/maps").find("ebKit"),
            std::string::npos);

  // "Iniciar com a sessão" (after "Ver logs"): the entry goes, the record
  // says so, and the pairing made on the page stays.
  const fs::path entrada = raiz_ / "configuracao" / "autostart" / "ZunaroPontoAgente.desktop";
  ASSERT_TRUE(fs::exists(entrada));
  ASSERT_TRUE(Escolher(*icone, "Down Down Down Down Return")) << "menu did not open to toggle";
  EXPECT_TRUE(Aguardar([&] {
    return !fs::exists(entrada) &&
           Ler(arquivoConfig).find("\"iniciar_com_windows\": false") != std::string::npos;
  })) << Ler(arquivoConfig);
  EXPECT_NE(Ler(arquivoConfig).find("\"terminal_token\": \"zp1"), std::string::npos)
      << Ler(arquivoConfig);

  // "Sair", the last entry: the windows go with the agent.
  ASSERT_TRUE(Escolher(*icone, "Up Return")) << "menu did not open to quit";
  auto fim = agente_->AguardarFim();
  ASSERT_TRUE(fim) << "still running after Sair";
  EXPECT_EQ(*fim, 0) << Ler(raiz_ / "agente.txt");
  EXPECT_EQ(UltimaLinha(Ler(Log())).substr(24), "[INFO] agente encerrado") << Ler(Log());
  EXPECT_TRUE(Aguardar([&] {
    return Janelas("--name '^" + config + "$'").empty() &&
           Janelas("--name '^" + leitor + "$'").empty();
  })) << "windows outlived the agent";
}

}  // namespace
