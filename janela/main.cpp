// zunaro-ponto-agente-janela: one window of the agent's local pages in an
// embedded browser. The agent starts one such process per window, so that
// the resident agent itself never loads the web engine.
//
//   zunaro-ponto-agente-janela <title> <address> <width> <height>
//
// The web engine is loaded at run time: without it the window cannot be
// made, and the distinct exit status lets the agent tell the user why.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "erro/linux/glib.hpp"
#include "winui/janela_protocolo.hpp"

namespace {

using namespace zunaro::winui;

template <class F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(f));
}

// The few entry points of the web engine that GObject cannot reach by name.
struct WebKit {
  decltype(&webkit_web_view_get_type) tipoView = nullptr;
  decltype(&webkit_web_context_get_type) tipoContexto = nullptr;
  decltype(&webkit_website_data_manager_get_type) tipoDados = nullptr;
  decltype(&webkit_web_view_get_settings) configuracoes = nullptr;
  decltype(&webkit_web_view_load_uri) carregar = nullptr;
  decltype(&webkit_navigation_policy_decision_get_navigation_action) acao = nullptr;
  decltype(&webkit_navigation_action_get_request) pedido = nullptr;
  decltype(&webkit_uri_request_get_uri) uri = nullptr;
  decltype(&webkit_policy_decision_ignore) ignorar = nullptr;
};

WebKit webkit;

template <class T>
bool simbolo(void* biblioteca, const char* nome, T& destino) {
  destino = reinterpret_cast<T>(dlsym(biblioteca, nome));
  return destino != nullptr;
}

bool carregarWebKit() {
  void* b = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!b) {
    std::fprintf(stderr, "%s: %s\n", kNomeAuxiliar, dlerror());
    return false;
  }
  return simbolo(b, "webkit_web_view_get_type", webkit.tipoView) &&
         simbolo(b, "webkit_web_context_get_type", webkit.tipoContexto) &&
         simbolo(b, "webkit_website_data_manager_get_type", webkit.tipoDados) &&
         simbolo(b, "webkit_web_view_get_settings", webkit.configuracoes) &&
         simbolo(b, "webkit_web_view_load_uri", webkit.carregar) &&
         simbolo(b, "webkit_navigation_policy_decision_get_navigation_action", webkit.acao) &&
         simbolo(b, "webkit_navigation_action_get_request", webkit.pedido) &&
         simbolo(b, "webkit_uri_request_get_uri", webkit.uri) &&
         simbolo(b, "webkit_policy_decision_ignore", webkit.ignorar);
}

// "scheme://host:port" of an address, or empty when it has none.
std::string origem(const char* endereco) {
  zunaro::glib::Uri u(g_uri_parse(endereco, G_URI_FLAGS_SCHEME_NORMALIZE, nullptr));
  if (!u || !g_uri_get_host(u.get())) return {};
  return std::string(g_uri_get_scheme(u.get())) + "://" + g_uri_get_host(u.get()) + ":" +
         std::to_string(g_uri_get_port(u.get()));
}

struct Janela {
  GtkWindow* janela = nullptr;
  GtkWidget* view = nullptr;
  std::string origem;
  int largura = 0;
  int altura = 0;
  bool ajustada = false;
};

// The window shows the agent's own pages and nothing else: a link or a
// script that leads elsewhere goes nowhere.
gboolean decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                 gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* acao = webkit.acao(reinterpret_cast<WebKitNavigationPolicyDecision*>(decisao));
  const char* destino = webkit.uri(webkit.pedido(acao));
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (std::strcmp(destino, "about:blank") != 0 && origem(destino) != j->origem)) {
    webkit.ignorar(decisao);
    return TRUE;
  }
  return FALSE;
}

void trazer(Janela& j) {
  gtk_window_deiconify(j.janela);
  gtk_window_unmaximize(j.janela);
  guint32 momento = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(j.janela));
  // A real server time gets past the window manager's guard against focus
  // stealing, which GDK_CURRENT_TIME may not.
  if (w && GDK_IS_X11_WINDOW(w)) momento = gdk_x11_get_server_time(w);
#endif
  gtk_window_present_with_time(j.janela, momento);
}

gboolean comando(GIOChannel* canal, GIOCondition condicao, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  char buf[64];
  ssize_t n = (condicao & G_IO_IN) ? read(g_io_channel_unix_get_fd(canal), buf, sizeof buf) : 0;
  if (n <= 0) {
    // The agent has gone: its windows go with it.
    gtk_widget_destroy(GTK_WIDGET(j->janela));
    return G_SOURCE_REMOVE;
  }
  if (std::memchr(buf, kComandoTrazer, static_cast<size_t>(n))) trazer(*j);
  return G_SOURCE_CONTINUE;
}

// The size asked for is the outer one; once the window manager has framed
// the window, take the frame out of the content and centre again.
gboolean ajustarTamanho(gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(j->janela));
  if (!w) return G_SOURCE_REMOVE;
  GdkRectangle fora;
  gdk_window_get_frame_extents(w, &fora);
  int cw = 0, ch = 0;
  gtk_window_get_size(j->janela, &cw, &ch);
  const int dx = fora.width - cw, dy = fora.height - ch;
  if (dx > 0 || dy > 0) {
    gtk_window_resize(j->janela, std::max(1, j->largura - dx), std::max(1, j->altura - dy));
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(w), w);
    if (m) {
      GdkRectangle area;
      gdk_monitor_get_workarea(m, &area);
      gtk_window_move(j->janela, area.x + (area.width - j->largura) / 2,
                      area.y + (area.height - j->altura) / 2);
    }
  }
  return G_SOURCE_REMOVE;
}

bool numero(const char* texto, int& saida) {
  std::string_view s(texto);
  auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), saida);
  return erro == std::errc() && fim == s.data() + s.size() && saida > 0 && saida <= 16384;
}

std::string pastaDoUsuario(const char* base) {
  zunaro::glib::Texto p(g_build_filename(base, kNomeAuxiliar, nullptr));
  std::string r(p.get());
  g_mkdir_with_parents(r.c_str(), 0700);
  return r;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The toolkit and the web engine keep their caches until the process ends.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
  Janela j;
  if (argc != 5 || !numero(argv[3], j.largura) || !numero(argv[4], j.altura)) {
    std::fprintf(stderr, "uso: %s <título> <endereço> <largura> <altura>\n", kNomeAuxiliar);
    return kSaidaArgumentos;
  }
  j.origem = origem(argv[2]);
  if (j.origem.empty()) {
    std::fprintf(stderr, "%s: endereço inválido: %s\n", kNomeAuxiliar, argv[2]);
    return kSaidaArgumentos;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: nenhuma tela disponível\n", kNomeAuxiliar);
    return kSaidaSemTela;
  }
  if (!carregarWebKit()) return kSaidaSemNavegador;

  const std::string dados = pastaDoUsuario(g_get_user_data_dir());
  const std::string cache = pastaDoUsuario(g_get_user_cache_dir());
  {
    // The view holds both once it exists.
    zunaro::glib::Objeto<GObject> gerente(
        G_OBJECT(g_object_new(webkit.tipoDados(), "base-data-directory", dados.c_str(),
                              "base-cache-directory", cache.c_str(), nullptr)));
    zunaro::glib::Objeto<GObject> contexto(G_OBJECT(
        g_object_new(webkit.tipoContexto(), "website-data-manager", gerente.get(), nullptr)));
    j.view = GTK_WIDGET(g_object_new(webkit.tipoView(), "web-context", contexto.get(), nullptr));
  }
  if (!j.view) return kSaidaSemNavegador;

  g_object_set(G_OBJECT(webkit.configuracoes(reinterpret_cast<WebKitWebView*>(j.view))),
               "enable-developer-extras", FALSE, nullptr);
  // No context menu: it would offer "Inspect element", reload and the like.
  g_signal_connect(j.view, "context-menu", callback(+[]() -> gboolean { return TRUE; }), nullptr);
  g_signal_connect(j.view, "decide-policy", callback(decidir), &j);

  gtk_window_set_default_icon_name("zunaro-ponto-agente");
  j.janela = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(j.janela, argv[1]);
  gtk_window_set_default_size(j.janela, j.largura, j.altura);
  gtk_window_set_position(j.janela, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(j.janela, TRUE);
  gtk_container_add(GTK_CONTAINER(j.janela), j.view);
  g_signal_connect(j.janela, "destroy", callback(+[]() { gtk_main_quit(); }), nullptr);
  g_signal_connect(j.janela, "notify::is-active",
                   callback(+[](GtkWindow* w, GParamSpec*, gpointer v) {
                     if (gtk_window_is_active(w)) gtk_widget_grab_focus(GTK_WIDGET(v));
                   }),
                   j.view);
  g_signal_connect(j.janela, "map-event",
                   callback(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* jj = static_cast<Janela*>(d);
                     if (!jj->ajustada) {
                       jj->ajustada = true;
                       g_timeout_add(200, ajustarTamanho, jj);
                     }
                     return FALSE;
                   }),
                   &j);

  // Commands from the agent arrive on standard input, a socket; a helper
  // started by hand has none and simply runs until closed.
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) {
    zunaro::glib::Canal canal(g_io_channel_unix_new(0));
    g_io_add_watch(canal.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), comando, &j);
  }

  webkit.carregar(reinterpret_cast<WebKitWebView*>(j.view), argv[2]);
  gtk_widget_show_all(GTK_WIDGET(j.janela));
  gtk_widget_grab_focus(j.view);
  gtk_main();
  return kSaidaFechada;
}
