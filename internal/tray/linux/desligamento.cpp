#include "tray/linux/desligamento.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

namespace zunaro::tray {

namespace {

constexpr const char* kNome = "org.freedesktop.login1";
constexpr const char* kCaminho = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

// Everything here is touched on the loop's thread only: the callbacks run in
// the context the calls were made from, and the handle is destroyed there.
struct Estado {
  std::function<void()> aoDesligar;
  std::string endereco;
  GCancellable* cancelar = g_cancellable_new();
  GDBusConnection* conexao = nullptr;
  guint assinatura = 0;
  int trava = -1;
  bool avisado = false;
  bool ativo = true;

  Estado() = default;
  Estado(const Estado&) = delete;
  Estado& operator=(const Estado&) = delete;
  ~Estado() {
    if (trava >= 0) close(trava);
    if (conexao) g_object_unref(conexao);
    g_object_unref(cancelar);
  }
};
using Ref = std::shared_ptr<Estado>;

// A pending call keeps the state alive until its callback has run.
gpointer guardar(const Ref& e) {
  return new Ref(e);
}
Ref tomar(gpointer p) {
  auto* r = static_cast<Ref*>(p);
  Ref e = std::move(*r);
  delete r;
  return e;
}
void soltar(gpointer p) {
  delete static_cast<Ref*>(p);
}

void aoAnuncio(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parametros, gpointer dados) {
  Estado& e = **static_cast<Ref*>(dados);
  if (!e.ativo || e.avisado || !g_variant_is_of_type(parametros, G_VARIANT_TYPE("(b)"))) return;
  gboolean comecando = FALSE;
  g_variant_get(parametros, "(b)", &comecando);
  if (!comecando) return;  // a shutdown called off: nothing to undo
  e.avisado = true;
  if (e.aoDesligar) e.aoDesligar();
}

void aoTravar(GObject* origem, GAsyncResult* resultado, gpointer dados) {
  Ref e = tomar(dados);
  GUnixFDList* fds = nullptr;
  GError* erro = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(origem), &fds,
                                                                resultado, &erro);
  if (!r) {
    // No login manager (or it refused): the stop signals still end the agent.
    g_clear_error(&erro);
    return;
  }
  gint32 indice = -1;
  g_variant_get(r, "(h)", &indice);
  g_variant_unref(r);
  if (!fds) return;
  // A duplicate, closed on exec: the window helpers must not hold the lock.
  const int fd = g_unix_fd_list_get(fds, indice, nullptr);
  g_object_unref(fds);
  if (fd < 0) return;
  if (e->ativo && e->trava < 0) {
    e->trava = fd;
  } else {
    close(fd);
  }
}

void aoConectar(GObject*, GAsyncResult* resultado, gpointer dados) {
  Ref e = tomar(dados);
  GError* erro = nullptr;
  GDBusConnection* c = e->endereco.empty()
                           ? g_bus_get_finish(resultado, &erro)
                           : g_dbus_connection_new_for_address_finish(resultado, &erro);
  if (!c) {
    g_clear_error(&erro);
    return;
  }
  if (!e->ativo) {
    g_object_unref(c);
    return;
  }
  e->conexao = c;
  // Only the login manager's own announcement counts (the bus checks the
  // sender owns its name); subscribed before the lock is asked for, so an
  // announcement cannot fall between the two.
  e->assinatura = g_dbus_connection_signal_subscribe(c, kNome, kInterface, "PrepareForShutdown",
                                                     kCaminho, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &aoAnuncio, guardar(e), &soltar);
  g_dbus_connection_call_with_unix_fd_list(
      c, kNome, kCaminho, kInterface, "Inhibit",
      g_variant_new("(ssss)", "shutdown", "Zunaro Ponto Agente",
                    "Encerrar o serviço local e gravar o registro", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, e->cancelar, &aoTravar,
      guardar(e));
}

class Aviso final : public AvisoDesligamento {
 public:
  explicit Aviso(Ref e) : e_(std::move(e)) {}
  Aviso(const Aviso&) = delete;
  Aviso& operator=(const Aviso&) = delete;
  ~Aviso() override {
    e_->ativo = false;
    g_cancellable_cancel(e_->cancelar);
    if (e_->conexao && e_->assinatura)
      g_dbus_connection_signal_unsubscribe(e_->conexao, e_->assinatura);
    e_->assinatura = 0;
    if (e_->trava >= 0) {
      close(e_->trava);
      e_->trava = -1;
    }
  }

 private:
  Ref e_;
};

}  // namespace

std::unique_ptr<AvisoDesligamento> VigiarDesligamento(std::function<void()> aoDesligar,
                                                      std::string endereco) {
  auto e = std::make_shared<Estado>();
  e->aoDesligar = std::move(aoDesligar);
  e->endereco = std::move(endereco);
  if (e->endereco.empty()) {
    g_bus_get(G_BUS_TYPE_SYSTEM, e->cancelar, &aoConectar, guardar(e));
  } else {
    g_dbus_connection_new_for_address(
        e->endereco.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, e->cancelar, &aoConectar, guardar(e));
  }
  return std::make_unique<Aviso>(std::move(e));
}

}  // namespace zunaro::tray
