// The desktop's tray layer on Linux: an Ayatana AppIndicator (a
// StatusNotifierItem with its menu exported over D-Bus) with a GtkMenu. Where
// the session has no StatusNotifier host, the indicator falls back by itself
// to an XEmbed icon in the system tray, which shows the same GtkMenu.
//
// GTK is single-threaded: its loop runs on the thread that calls Executar,
// and every change that another thread asks for travels to that loop through
// one ordered queue of commands.

#include "tray/linux/bandeja.hpp"

#include "tray/camada.hpp"

#include "encerramento/encerramento.hpp"
#include "encerramento/linux/pedidos.hpp"
#include "erro/linux/glib.hpp"
#include "tray/linux/desligamento.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// After our own headers: Xlib defines a macro named Status.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#undef Status

namespace zunaro::tray {

namespace {

namespace fs = std::filesystem;

class CamadaGtk;
CamadaGtk* ativa = nullptr;  // for the X I/O error handler; set once

class CamadaGtk final : public Camada {
 public:
  CamadaGtk(std::function<void()> iniciado, std::function<void()> encerrado)
      : lacoIniciado_(std::move(iniciado)), lacoEncerrado_(std::move(encerrado)) {}

  void Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) override;

  void DefinirIcone(Imagem imagem) override {
    std::string arquivo = gravarIcone(imagem);
    if (arquivo.empty()) return;
    enfileirar([this, arquivo] {
      app_indicator_set_icon_full(indicador_.get(), arquivo.c_str(), "Zunaro Ponto Agente");
    });
  }

  void DefinirDica(std::string_view dica) override {
    // Hosts show the title as the icon's tooltip (the XEmbed fallback too).
    enfileirar(
        [this, d = std::string(dica)] { app_indicator_set_title(indicador_.get(), d.c_str()); });
  }

  Entrada AdicionarItem(std::string_view titulo, std::string_view ajuda) override {
    return adicionar(Tipo::item, 0, titulo, ajuda, false);
  }
  Entrada AdicionarCaixa(std::string_view titulo, std::string_view ajuda, bool marcada) override {
    return adicionar(Tipo::caixa, 0, titulo, ajuda, marcada);
  }
  Entrada AdicionarSubitem(Entrada pai, std::string_view titulo, std::string_view ajuda) override {
    return adicionar(Tipo::subitem, pai, titulo, ajuda, false);
  }
  void AdicionarSeparador() override { (void)adicionar(Tipo::separador, 0, {}, {}, false); }

  void DefinirIconeItem(Entrada entrada, Imagem imagem) override {
    // Owned by the command: a command dropped (after Sair, or left queued
    // when the loop ends) frees the bytes as surely as one that runs.
    std::shared_ptr<GBytes> bytes(g_bytes_new(imagem.data(), imagem.size()),
                                  glib::Soltar<g_bytes_unref>{});
    enfileirar([this, entrada, bytes = std::move(bytes)] {
      GtkWidget* w = widget(entrada);
      auto pb = w && GTK_IS_IMAGE_MENU_ITEM(w) ? pixbufDoMenu(bytes.get()) : nullptr;
      if (pb) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(w), gtk_image_new_from_pixbuf(pb.get()));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    });
  }

  void DefinirTitulo(Entrada entrada, std::string_view titulo) override {
    enfileirar([this, entrada, t = std::string(titulo)] {
      if (GtkWidget* w = widget(entrada)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), t.c_str());
    });
  }

  void Desabilitar(Entrada entrada) override {
    enfileirar([this, entrada] {
      if (GtkWidget* w = widget(entrada)) gtk_widget_set_sensitive(w, FALSE);
    });
  }

  void Marcar(Entrada entrada, bool marcada) override {
    enfileirar([this, entrada, marcada] {
      auto it = itens_.find(entrada);
      if (it == itens_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
      it->second.marcada = marcada;
      mostrarMarca(it->second.widget, marcada);
    });
  }

  std::optional<Entrada> EsperarClique(std::span<const Entrada> entradas) override {
    return cliques_.Esperar(entradas);
  }

  void Sair() override {
    if (!cliques_.Encerrar()) return;  // only the first request counts
    saindo_.store(true);
    enfileirar([this] { g_main_loop_quit(laco_); }, true);
  }

  void Abrir();
  // Display lost (X server gone with the session): the on-exit action runs
  // here, since GTK would otherwise end the process without it.
  void TelaPerdida();

 private:
  enum class Tipo { item, caixa, subitem, separador };
  struct Item {
    GtkWidget* widget = nullptr;
    bool marcada = false;  // what the shell last asked the checkbox to show
  };

  Entrada adicionar(Tipo tipo, Entrada pai, std::string_view titulo, std::string_view ajuda,
                    bool marcada) {
    Entrada id = proximo_.fetch_add(1);
    enfileirar([this, id, tipo, pai, t = std::string(titulo), a = std::string(ajuda), marcada] {
      criar(id, tipo, pai, t, a, marcada);
    });
    return id;
  }

  void criar(Entrada id, Tipo tipo, Entrada pai, const std::string& titulo,
             const std::string& ajuda, bool marcada);
  static void aoAtivar(GtkMenuItem* item, gpointer dados);
  void mostrarMarca(GtkWidget* w, bool marcada);

  GtkWidget* widget(Entrada e) {
    auto it = itens_.find(e);
    return it == itens_.end() ? nullptr : it->second.widget;
  }

  static glib::Objeto<GdkPixbuf> pixbufDoMenu(GBytes* bytes) {
    glib::Objeto<GInputStream> in(g_memory_input_stream_new_from_bytes(bytes));
    return glib::Objeto<GdkPixbuf>(
        gdk_pixbuf_new_from_stream_at_scale(in.get(), 16, 16, TRUE, nullptr, nullptr));
  }

  // Writes the image where the indicator (and the panel, another process)
  // can read it; a file per distinct image, because hosts cache by name.
  std::string gravarIcone(Imagem imagem);

  void enfileirar(std::function<void()> comando, bool mesmoSaindo = false);
  static gboolean drenar(gpointer dados);
  static gboolean aoSinal(gint fd, GIOCondition, gpointer dados);

  GMainLoop* laco_ = nullptr;
  glib::Objeto<AppIndicator> indicador_;
  GtkWidget* menu_ = nullptr;
  std::map<Entrada, Item> itens_;  // loop thread only
  bool ajustando_ = false;         // loop thread only
  std::atomic<Entrada> proximo_{1};
  Cliques cliques_;
  std::atomic<bool> saindo_{false};

  std::mutex mutex_;  // guards comandos_, agendado_, encerrada_, pastaIcones_
  std::deque<std::function<void()>> comandos_;
  bool agendado_ = false;
  bool encerrada_ = false;
  fs::path pastaIcones_;

  std::function<void()> lacoIniciado_, lacoEncerrado_;
  std::once_flag saida_;
  std::function<void()> aoSair_;
  int sinais_ = -1;
};

void CamadaGtk::enfileirar(std::function<void()> comando, bool mesmoSaindo) {
  std::lock_guard trava(mutex_);
  if (encerrada_ || (saindo_.load() && !mesmoSaindo)) return;
  comandos_.push_back(std::move(comando));
  if (!agendado_) {
    agendado_ = true;
    g_idle_add(&CamadaGtk::drenar, this);
  }
}

gboolean CamadaGtk::drenar(gpointer dados) {
  auto* self = static_cast<CamadaGtk*>(dados);
  for (;;) {
    std::function<void()> c;
    {
      std::lock_guard trava(self->mutex_);
      if (self->comandos_.empty() || self->encerrada_) {
        self->agendado_ = false;
        return G_SOURCE_REMOVE;
      }
      c = std::move(self->comandos_.front());
      self->comandos_.pop_front();
    }
    c();
  }
}

void CamadaGtk::criar(Entrada id, Tipo tipo, Entrada pai, const std::string& titulo,
                      const std::string& ajuda, bool marcada) {
  GtkWidget* w = nullptr;
  GtkWidget* destino = menu_;
  switch (tipo) {
    case Tipo::separador:
      w = gtk_separator_menu_item_new();
      break;
    case Tipo::caixa:
      w = gtk_check_menu_item_new_with_label(titulo.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), marcada);
      break;
    case Tipo::subitem:
    case Tipo::item:
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      // The image kind is what the exported menu carries icons for; shown
      // even where the desktop hides menu images.
      w = gtk_image_menu_item_new_with_label(titulo.c_str());
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(w), TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      break;
  }
  if (tipo == Tipo::subitem) {
    GtkWidget* p = widget(pai);
    if (!p) {
      gtk_widget_destroy(w);
      return;
    }
    destino = gtk_menu_item_get_submenu(GTK_MENU_ITEM(p));
    if (!destino) {
      destino = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(p), destino);
    }
  }
  if (!ajuda.empty()) gtk_widget_set_tooltip_text(w, ajuda.c_str());
  itens_[id] = Item{w, marcada};
  if (tipo != Tipo::separador) {
    g_object_set_data(G_OBJECT(w), "zunaro-entrada", GINT_TO_POINTER(id));
    g_signal_connect(w, "activate", G_CALLBACK(&CamadaGtk::aoAtivar), this);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(destino), w);
  gtk_widget_show(w);
}

void CamadaGtk::aoAtivar(GtkMenuItem* item, gpointer dados) {
  auto* self = static_cast<CamadaGtk*>(dados);
  if (self->ajustando_) return;  // our own change, not the user's
  const Entrada id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "zunaro-entrada"));
  // A submenu's parent is activated when its submenu opens: not a click.
  if (gtk_menu_item_get_submenu(item)) return;
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // GTK has flipped the box already; what it shows is the shell's to say.
    auto it = self->itens_.find(id);
    const bool marcada = it != self->itens_.end() && it->second.marcada;
    self->mostrarMarca(GTK_WIDGET(item), marcada);
  }
  (void)self->cliques_.Entregar(id);
}

// GTK activates a check item whose state is set, as if it were clicked.
void CamadaGtk::mostrarMarca(GtkWidget* w, bool marcada) {
  if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) == marcada) return;
  ajustando_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), marcada);
  ajustando_ = false;
}

std::string CamadaGtk::gravarIcone(Imagem imagem) {
  if (imagem.empty()) return {};
  std::lock_guard trava(mutex_);
  if (pastaIcones_.empty()) {
    const char* base = g_get_user_runtime_dir();
    std::string modelo = (fs::path(base) / "zunaro-ponto-agente-XXXXXX").string();
    if (!mkdtemp(modelo.data())) return {};
    pastaIcones_ = modelo;
  }
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char b : imagem) h = (h ^ b) * 1099511628211ull;
  fs::path arquivo = pastaIcones_ / fmt::format("icone-{:016x}.png", h);
  std::error_code ec;
  if (!fs::exists(arquivo, ec)) {
    std::ofstream out(arquivo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(imagem.data()),
              static_cast<std::streamsize>(imagem.size()));
    if (!out) return {};
  }
  return arquivo.string();
}

gboolean CamadaGtk::aoSinal(gint fd, GIOCondition, gpointer dados) {
  signalfd_siginfo info;
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  static_cast<CamadaGtk*>(dados)->Sair();
  return G_SOURCE_CONTINUE;
}

int aoErroDeES(Display*) {
  if (ativa) ativa->TelaPerdida();
  _exit(0);
}

void CamadaGtk::Abrir() {
  laco_ = g_main_loop_new(nullptr, FALSE);
  indicador_.reset(app_indicator_new("zunaro-ponto-agente", "application-x-executable",
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  menu_ = gtk_menu_new();
  app_indicator_set_menu(indicador_.get(), GTK_MENU(menu_));
}

void CamadaGtk::TelaPerdida() {
  std::call_once(saida_, [this] {
    cliques_.Encerrar();
    {
      std::lock_guard trava(mutex_);
      encerrada_ = true;
    }
    if (aoSair_) aoSair_();
  });
}

void CamadaGtk::Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) {
  aoSair_ = std::move(aoSair);

  // The session's stop requests (SIGTERM from the session manager, SIGHUP
  // when the terminal goes, SIGINT) end the tray like "Sair". The entry keeps
  // them blocked in every thread, so they wait in the signal descriptor.
  encerramento::BloquearSinais();
  sigset_t pedidos = encerramento::PedidosDeParada();
  sinais_ = signalfd(-1, &pedidos, SFD_NONBLOCK | SFD_CLOEXEC);
  guint fonteSinais = 0;
  if (sinais_ >= 0) fonteSinais = g_unix_fd_add(sinais_, G_IO_IN, &CamadaGtk::aoSinal, this);

  // The machine going down ends it too, before the service manager starts
  // killing (see linux/desligamento.hpp).
  auto desligamento = VigiarDesligamento([this] { Sair(); });

  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    ativa = this;
    XSetIOErrorHandler(&aoErroDeES);
  }

  app_indicator_set_status(indicador_.get(), APP_INDICATOR_STATUS_ACTIVE);
  gtk_widget_show_all(menu_);

  // The on-ready action starts once the loop runs, so the icon exists. Its
  // thread is detached: the action may still sit in the start hook or in the
  // modal start-failure box when the loop ends, and the shell stops a service
  // that the hook hands over late itself (tray.cpp); the process end takes it.
  auto pronta = std::make_shared<std::function<void()>>(std::move(aoFicarPronta));
  enfileirar([pronta] { std::thread(std::move(*pronta)).detach(); });

  if (lacoIniciado_) lacoIniciado_();
  if (!saindo_.load()) g_main_loop_run(laco_);

  // Off the panel before the on-exit action starts.
  if (fonteSinais) g_source_remove(fonteSinais);
  app_indicator_set_status(indicador_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicador_.reset();
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
  {
    std::lock_guard trava(mutex_);
    encerrada_ = true;
    comandos_.clear();
  }
  if (lacoEncerrado_) lacoEncerrado_();

  std::call_once(saida_, [this] {
    cliques_.Encerrar();
    if (aoSair_) aoSair_();
  });
  // The shutdown may go on once the last line is written.
  desligamento.reset();

  std::error_code ec;
  if (!pastaIcones_.empty()) fs::remove_all(pastaIcones_, ec);
  if (sinais_ >= 0) close(sinais_);
}

}  // namespace

Camada* CriarCamadaGtk(std::function<void()> lacoIniciado, std::function<void()> lacoEncerrado,
                       std::string& erro) {
  // Threads that the toolkit starts inherit this: a stop request must reach
  // the loop's signal descriptor, not end the process on some other thread.
  encerramento::BloquearSinais();
  // GDK probes OpenGL visuals when it opens the display, which maps the
  // whole of Mesa (tens of MB resident) for an icon and a menu that never
  // draw with GL. The setting is read only here, so child processes (the
  // web windows, which do use GL) do not inherit it.
  const bool semGl = !g_getenv("GDK_GL");
  if (semGl) g_setenv("GDK_GL", "disable", TRUE);
  // Nor the accessibility bridge (its libraries, a bus connection and the
  // registry's tree of every widget) for a menu of four items. Someone who
  // does rely on it sets NO_AT_BRIDGE=0 in the session.
  const bool semPonte = !g_getenv("NO_AT_BRIDGE");
  if (semPonte) g_setenv("NO_AT_BRIDGE", "1", TRUE);
  const bool iniciada = gtk_init_check(nullptr, nullptr);
  if (semGl) g_unsetenv("GDK_GL");
  if (semPonte) g_unsetenv("NO_AT_BRIDGE");
  if (!iniciada) {
    erro = "não foi possível abrir a tela gráfica";
    return nullptr;
  }
  // Lives for the whole process: tasks of the shell may still touch it while
  // the process ends.
  auto* camada = new CamadaGtk(std::move(lacoIniciado), std::move(lacoEncerrado));
  camada->Abrir();
  return camada;
}

}  // namespace zunaro::tray
