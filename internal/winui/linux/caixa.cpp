// Message boxes with GTK, inside the desktop module (see tela.hpp).

#include "winui/linux/caixa.hpp"

#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "erro/linux/glib.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui::caixa {

namespace {

// GTK's signal table wants one function type for every handler.
template <class F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(f));
}

std::atomic<bool> lacoRodando{false};
std::mutex muLaco;
std::thread::id threadDoLaco;

bool threadPrincipal() {
  return syscall(SYS_gettid) == getpid();
}

bool naThreadDoLaco() {
  std::lock_guard trava(muLaco);
  return lacoRodando && threadDoLaco == std::this_thread::get_id();
}

enum class Andamento { Pendente, Mostrada, Abandonada };

struct Pedido {
  std::string titulo;
  bool comTitulo = true;
  std::string texto;
  std::atomic<Andamento> andamento{Andamento::Pendente};
  std::promise<void> fechada;
};

void paraStderr(const Pedido& p) {
  fmt::print(stderr, "{}: {}\n", p.titulo, p.texto);
  std::fflush(stderr);
}

// Not modal in GTK's sense: a grab would let only the newest of several
// boxes take input, and would lock the tray's menu. The box blocks its
// caller, which is what the agent relies on.
GtkWidget* criarCaixa(const Pedido& p) {
  GtkWidget* caixa = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", p.texto.c_str());
  if (p.comTitulo) gtk_window_set_title(GTK_WINDOW(caixa), p.titulo.c_str());
  gtk_window_set_position(GTK_WINDOW(caixa), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(caixa), TRUE);
  // GTK 3 message dialogs no longer draw their kind's icon by themselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icone = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(caixa), icone);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Enter and Space confirm, whatever the text.
  gtk_dialog_set_default_response(GTK_DIALOG(caixa), GTK_RESPONSE_OK);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(caixa), GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
  g_signal_connect(caixa, "response",
                   callback(+[](GtkWidget* w, gint, gpointer) { gtk_widget_destroy(w); }), nullptr);
  return caixa;
}

// Runs on the loop's thread for a caller on another thread.
gboolean mostrarNoLaco(gpointer dados) {
  auto* p = static_cast<std::shared_ptr<Pedido>*>(dados);
  auto esperado = Andamento::Pendente;
  if (!(*p)->andamento.compare_exchange_strong(esperado, Andamento::Mostrada)) {
    return G_SOURCE_REMOVE;  // its caller gave up on a loop that had ended
  }
  GtkWidget* caixa = criarCaixa(**p);
  g_signal_connect_data(
      caixa, "destroy", callback(+[](GtkWidget*, gpointer d) {
        (*static_cast<std::shared_ptr<Pedido>*>(d))->fechada.set_value();
      }),
      new std::shared_ptr<Pedido>(*p),
      [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Pedido>*>(d); },
      GConnectFlags(0));
  gtk_widget_show_all(caixa);
  return G_SOURCE_REMOVE;
}

// The calling thread owns GTK: a loop of the box's own until it is closed.
void mostrarAqui(const Pedido& p) {
  glib::Laco laco(g_main_loop_new(nullptr, FALSE));
  GtkWidget* caixa = criarCaixa(p);
  g_signal_connect(caixa, "destroy", callback(+[](GtkWidget*, gpointer l) {
                     g_main_loop_quit(static_cast<GMainLoop*>(l));
                   }),
                   laco.get());
  gtk_widget_show_all(caixa);
  g_main_loop_run(laco.get());
}

std::string utf8(std::string_view s) {
  glib::Texto valido(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
  return std::string(valido.get());
}

}  // namespace

void LacoIniciado() {
  std::lock_guard trava(muLaco);
  threadDoLaco = std::this_thread::get_id();
  lacoRodando = true;
}

void LacoEncerrado() {
  std::lock_guard trava(muLaco);
  lacoRodando = false;
}

void Mostrar(std::string_view titulo, std::string_view texto) {
  auto p = std::make_shared<Pedido>();
  // A NUL cannot reach the toolkit: an empty message, and for the title the
  // window's default, as the box of the other desktop does.
  p->comTitulo = titulo.find('\0') == std::string_view::npos;
  p->titulo = p->comTitulo ? utf8(titulo) : std::string(titulo.substr(0, titulo.find('\0')));
  p->texto = texto.find('\0') == std::string_view::npos ? utf8(texto) : std::string();

  if (naThreadDoLaco()) {
    mostrarAqui(*p);
    return;
  }
  if (lacoRodando) {
    auto fechada = p->fechada.get_future();
    // Always queued to the loop: g_main_context_invoke would run the builder
    // right here whenever this thread manages to acquire the context between
    // two iterations of the loop, and GTK belongs to the loop's thread.
    glib::Fonte fonte(g_idle_source_new());
    g_source_set_callback(fonte.get(), mostrarNoLaco, new std::shared_ptr<Pedido>(p),
                          [](gpointer d) { delete static_cast<std::shared_ptr<Pedido>*>(d); });
    g_source_attach(fonte.get(), nullptr);
    fonte.reset();
    while (fechada.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
      if (lacoRodando) continue;
      // The loop ended before it built the box: nobody will.
      auto esperado = Andamento::Pendente;
      if (p->andamento.compare_exchange_strong(esperado, Andamento::Abandonada)) {
        paraStderr(*p);
        return;
      }
      // Shown and then left behind by the loop's end: it cannot be closed.
      if (p->andamento == Andamento::Mostrada) return;
    }
    return;
  }
  // No loop yet (start-up failures) or no more: only the main thread may
  // own GTK then.
  if (threadPrincipal() && gtk_init_check(nullptr, nullptr)) {
    mostrarAqui(*p);
    return;
  }
  paraStderr(*p);
}

}  // namespace zunaro::winui::caixa
