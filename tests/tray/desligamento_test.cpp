// The shutdown announcement against a stand-in login manager on a private
// message bus: the delay lock is asked for and held until the agent lets it
// go, only the login manager's own announcement of a shutdown that is going
// ahead counts, and a missing bus or an early release is harmless.

#include "tray/linux/desligamento.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "logind_falso.hpp"

namespace zunaro::tray {
namespace {

using namespace std::chrono_literals;

// A GLib context of the test's own, the calling thread's default while alive.
class Laco {
 public:
  Laco() { g_main_context_push_thread_default(contexto_); }
  ~Laco() {
    g_main_context_pop_thread_default(contexto_);
    g_main_context_unref(contexto_);
  }
  Laco(const Laco&) = delete;
  Laco& operator=(const Laco&) = delete;

  // Runs the loop until `condicao` holds or `limite` passes.
  bool Ate(const std::function<bool()>& condicao, std::chrono::milliseconds limite = 30s) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!condicao()) {
      if (std::chrono::steady_clock::now() >= fim) return false;
      while (g_main_context_iteration(contexto_, FALSE)) {
      }
      g_usleep(10'000);
    }
    return true;
  }
  // Runs the loop for a while: for what must not happen.
  void Girar(std::chrono::milliseconds tempo) {
    (void)Ate([] { return false; }, tempo);
  }

 private:
  GMainContext* contexto_ = g_main_context_new();
};

TEST(AvisoDesligamento, SoOAnuncioDoGerenteDeSessaoContaEATravaDuraAteOFim) {
  auto logind = teste::LogindFalso::Iniciar();
  if (!logind) GTEST_SKIP() << "dbus-daemon indisponível";
  Laco laco;
  int avisos = 0;
  auto aviso = VigiarDesligamento([&] { ++avisos; }, logind->Endereco());

  ASSERT_TRUE(laco.Ate([&] { return logind->Pedidos().size() == 1; }));
  EXPECT_EQ(logind->Pedidos()[0],
            (std::vector<std::string>{"shutdown", "Zunaro Ponto Agente",
                                      "Encerrar o serviço local e gravar o registro", "delay"}));

  // Another peer cannot stop the agent, and a shutdown called off is no
  // reason to stop.
  logind->AnunciarComoOutro();
  logind->Anunciar(false);
  laco.Girar(1s);
  EXPECT_EQ(avisos, 0);

  logind->Anunciar(true);
  ASSERT_TRUE(laco.Ate([&] { return avisos == 1; }));
  logind->Anunciar(true);  // repeated: acted on once
  laco.Girar(500ms);
  EXPECT_EQ(avisos, 1);

  // The machine waits while the agent finishes...
  EXPECT_FALSE(logind->TravasLiberadas());
  // ...and goes on once it lets go.
  aviso.reset();
  EXPECT_TRUE(laco.Ate([&] { return logind->TravasLiberadas(); }));
}

TEST(AvisoDesligamento, SemBarramentoOuSoltoAntesDeConectarNadaAcontece) {
  Laco laco;
  int avisos = 0;
  {
    auto semBus = VigiarDesligamento([&] { ++avisos; }, "unix:path=/nonexistent/bus");
    laco.Girar(500ms);
  }

  // Let go while still connecting: the late answers find nothing to touch.
  auto logind = teste::LogindFalso::Iniciar();
  if (!logind) GTEST_SKIP() << "dbus-daemon indisponível";
  VigiarDesligamento([&] { ++avisos; }, logind->Endereco()).reset();
  laco.Girar(1s);
  logind->Anunciar(true);
  laco.Girar(500ms);
  EXPECT_EQ(avisos, 0);
  // Whatever lock was handed out meanwhile was closed, not kept.
  if (!logind->Pedidos().empty()) {
    EXPECT_TRUE(laco.Ate([&] { return logind->TravasLiberadas(); }));
  }
}

}  // namespace
}  // namespace zunaro::tray
