/*
 * Starts a private dbus-daemon, takes the login manager's name on one connection and answers
 * Inhibit from a GLib loop on its own thread. A lock is the write end of a pipe: its read end,
 * kept here, reaches end-of-file once the last copy of the write end is closed. The loop thread
 * adds requests and descriptors while the test's thread reads them, so both lists are guarded by
 * mu. A second connection plays the stranger on the bus.
 */
#include "logind_falso.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

namespace zunaro::tray::teste {

namespace {

constexpr const char* kNome = "org.freedesktop.login1";
constexpr const char* kCaminho = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='h' direction='out'/></method>"
    "<signal name='PrepareForShutdown'><arg type='b'/></signal>"
    "</interface></node>";

// The message-bus flag makes GDBus send the initial Hello, without which the daemon would refuse
// later calls. Failure gives null, with the reason dropped.
GDBusConnection* conectar(const std::string& endereco) {
  return g_dbus_connection_new_for_address_sync(
      endereco.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The null destination makes it a broadcast, and the flush blocks until the signal has been
// written to the bus.
void emitir(GDBusConnection* c, bool comecando) {
  g_dbus_connection_emit_signal(c, nullptr, kCaminho, kInterface, "PrepareForShutdown",
                                g_variant_new("(b)", comecando), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

}  // namespace

struct LogindFalso::Interno {
  std::optional<apoio::Processo> daemon;
  GMainContext* contexto = g_main_context_new();
  GMainLoop* laco = g_main_loop_new(contexto, FALSE);
  std::thread thread;
  GDBusConnection* conexao = nullptr;
  GDBusConnection* outro = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint registro = 0;
  mutable std::mutex mu;
  std::vector<std::vector<std::string>> pedidos;
  std::vector<int> leituras;  // our ends of the lock pipes

  static void aoChamar(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* chamada,
                       gpointer dados) {
    auto* self = static_cast<Interno*>(dados);
    if (g_strcmp0(metodo, "Inhibit") != 0) {
      g_dbus_method_invocation_return_dbus_error(
          chamada, "org.freedesktop.DBus.Error.UnknownMethod", "desconhecido");
      return;
    }
    const gchar *o = nullptr, *q = nullptr, *p = nullptr, *m = nullptr;
    // The four strings are borrowed from parametros and live only as long as it does; the push
    // below copies them.
    g_variant_get(parametros, "(&s&s&s&s)", &o, &q, &p, &m);
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(chamada, "org.freedesktop.DBus.Error.Failed",
                                                 "pipe");
      return;
    }
    {
      // Recorded before the reply goes out, so a client that holds its lock is already visible in
      // Pedidos and TravasLiberadas.
      std::lock_guard trava(self->mu);
      self->pedidos.push_back({o, q, p, m});
      self->leituras.push_back(tubo[0]);
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, tubo[1], nullptr);
    // The list holds its own duplicate. Keeping this one open would leave a writer in this
    // process, and the read end would never reach end-of-file.
    close(tubo[1]);
    // The handle value 0 is an index into the descriptor list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(chamada, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

  // The loop thread is joined first so that aoChamar cannot run while the members go away. The
  // checks let a half-built object through, as when Iniciar gives up early.
  ~Interno() {
    if (thread.joinable()) {
      g_main_loop_quit(laco);
      thread.join();
    }
    if (registro) g_dbus_connection_unregister_object(conexao, registro);
    for (GDBusConnection* c : {conexao, outro}) {
      if (!c) continue;
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    if (info) g_dbus_node_info_unref(info);
    g_main_loop_unref(laco);
    g_main_context_unref(contexto);
    for (int fd : leituras) close(fd);
    if (daemon) daemon->Parar(SIGTERM);
  }
};

std::unique_ptr<LogindFalso> LogindFalso::Iniciar() {
  std::unique_ptr<LogindFalso> f(new LogindFalso());
  // Owned by f from the start, so each early return below cleans up through ~Interno. The heap
  // address also stays put for the callback and the thread, which keep pointers to it.
  f->i_ = std::make_unique<Interno>();
  Interno& i = *f->i_;

  // The bus prints its address on descriptor 3.
  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) return nullptr;
  i.daemon.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                            "--print-address=3"},
                   apoio::AmbienteSem({}), std::filesystem::path(),
                   std::vector<std::pair<int, int>>{{tubo[1], 3}});
  // Leaves the daemon with the only write end, so if it dies the read end gets end-of-file.
  close(tubo[1]);
  if (i.daemon->Erro() != 0) {
    close(tubo[0]);
    return nullptr;
  }
  const std::string endereco = apoio::LerLinha(tubo[0], std::chrono::seconds(30));
  close(tubo[0]);
  if (endereco.empty()) return nullptr;
  f->endereco_ = endereco;

  // The object answers on the fake's own loop, whatever the test's thread does.
  g_main_context_push_thread_default(i.contexto);
  i.conexao = conectar(endereco);
  i.outro = conectar(endereco);
  bool pronto = i.conexao && i.outro;
  if (pronto) {
    // Flag 4 asks not to be queued for the name, and reply 1 means primary owner. A failed call
    // leaves resposta at 0; either way without ownership registro stays 0 and Iniciar returns
    // null.
    GVariant* dono = g_dbus_connection_call_sync(
        i.conexao, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kNome, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 resposta = 0;
    if (dono) {
      g_variant_get(dono, "(u)", &resposta);
      g_variant_unref(dono);
    }
    i.info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable tabela = {&Interno::aoChamar, nullptr, nullptr, {}};
    if (resposta == 1 && i.info) {
      i.registro = g_dbus_connection_register_object(i.conexao, kCaminho, i.info->interfaces[0],
                                                     &tabela, &i, nullptr, nullptr);
    }
    pronto = i.registro != 0;
  }
  // Pushing the context also acquired it for this thread, so it must be released before the loop
  // thread can push and run it.
  g_main_context_pop_thread_default(i.contexto);
  if (!pronto) return nullptr;
  i.thread = std::thread([&i] {
    g_main_context_push_thread_default(i.contexto);
    g_main_loop_run(i.laco);
    g_main_context_pop_thread_default(i.contexto);
  });
  return f;
}

LogindFalso::~LogindFalso() = default;

std::vector<std::vector<std::string>> LogindFalso::Pedidos() const {
  std::lock_guard trava(i_->mu);
  return i_->pedidos;
}

// An open lock has nothing to read, so poll returns 0 at once; a released one polls ready and
// reads 0 bytes. With two locks and only the first closed, the second poll gives false.
// End-of-file persists, so the check can be repeated.
bool LogindFalso::TravasLiberadas() const {
  std::lock_guard trava(i_->mu);
  if (i_->leituras.empty()) return false;
  for (int fd : i_->leituras) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    if (read(fd, &c, 1) != 0) return false;
  }
  return true;
}

void LogindFalso::Anunciar(bool comecando) {
  emitir(i_->conexao, comecando);
}

// Always announces true, so a listener that did not check the sender would react to it.
void LogindFalso::AnunciarComoOutro() {
  emitir(i_->outro, true);
}

}  // namespace zunaro::tray::teste
