// Message boxes on a real (virtual) screen: several threads show boxes at
// once while the GTK loop runs on this thread; each box is closed with Enter
// and each caller then returns.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tela.hpp"
#include "winui/linux/tela.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MostrarMensagem, VariasThreadsAoMesmoTempoComOLacoNaThreadPrincipal) {
  auto tela = teste::Tela::Iniciar();
  if (!tela) GTEST_SKIP() << "Xvfb não iniciou";
  // The boxes come from the desktop module, built beside the agent.
  ASSERT_TRUE(tela::UsarModulo(fs::path(ZUNARO_DIR_BUILD) / tela::kArquivoModulo));
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  LacoDaInterfaceIniciado();

  const std::vector<std::string> titulos = {"Caixa um", "Caixa dois", "Caixa três"};
  std::atomic<int> retornaram{0};
  std::vector<std::thread> chamadores;
  for (std::size_t i = 0; i < titulos.size(); ++i) {
    chamadores.emplace_back([&, i] {
      // The last one carries a NUL: an empty message, still a box to close.
      std::string texto = i + 1 < titulos.size() ? "Não foi possível algo:\nmotivo " + titulos[i]
                                                 : std::string("com\0nul", 7);
      MostrarMensagem(titulos[i], texto);
      // Only once its box is gone.
      if (teste::JanelasComTitulo(titulos[i]).empty()) ++retornaram;
    });
  }

  std::atomic<bool> todasVisiveis{false};
  std::thread usuario([&] {
    const auto fim = std::chrono::steady_clock::now() + 90s;
    // All open at once before anyone closes one.
    while (std::chrono::steady_clock::now() < fim) {
      std::size_t vistas = 0;
      for (const auto& t : titulos) vistas += teste::JanelasComTitulo(t).size() == 1;
      if (vistas == titulos.size()) {
        todasVisiveis = true;
        break;
      }
      std::this_thread::sleep_for(200ms);
    }
    teste::Capturar(std::string(ZUNARO_DIR_BUILD) + "/winui-caixas.png");
    for (const auto& t : titulos) {
      while (std::chrono::steady_clock::now() < fim) {
        auto ids = teste::JanelasComTitulo(t);
        if (ids.empty()) break;
        teste::Executar({"xdotool", "windowfocus", "--sync", ids[0], "key", "Return"});
        std::this_thread::sleep_for(300ms);
      }
    }
  });

  // The loop runs as the tray runs it: g_main_loop_run on this thread.
  struct Vigia {
    GMainLoop* laco;
    std::atomic<int>* retornaram;
    int esperados;
    std::chrono::steady_clock::time_point fim;
  } vigia{g_main_loop_new(nullptr, FALSE), &retornaram, int(titulos.size()),
          std::chrono::steady_clock::now() + 120s};
  g_timeout_add(
      50,
      [](gpointer d) -> gboolean {
        auto* v = static_cast<Vigia*>(d);
        if (*v->retornaram < v->esperados && std::chrono::steady_clock::now() < v->fim) {
          return G_SOURCE_CONTINUE;
        }
        g_main_loop_quit(v->laco);
        return G_SOURCE_REMOVE;
      },
      &vigia);
  g_main_loop_run(vigia.laco);
  g_main_loop_unref(vigia.laco);
  usuario.join();
  LacoDaInterfaceEncerrado();
  // With the loop over, a caller still waiting gives up on its box.
  for (auto& c : chamadores) c.join();
  EXPECT_TRUE(todasVisiveis);
  EXPECT_EQ(retornaram, int(titulos.size()));
}

}  // namespace
}  // namespace zunaro::winui
