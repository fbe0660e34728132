#include "tray/linux/desligamento.hpp"

#include "erro/linux/glib.hpp"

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
  glib::Objeto<GCancellable> cancelar{g_cancellable_new()};
  glib::Objeto<GDBusConnection> conexao;
  guint assinatura = 0;
  int trava = -1;
  bool avisado = false;
  bool ativo = true;

  Estado() = default;
  Estado(const Estado&) = delete;
  Estado& operator=(const Estado&) = delete;
  ~Estado() {
    if (trava >= 0) close(trava);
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
  glib::Objeto<GUnixFDList> fds;
  glib::ErroG erro;
  glib::Variante r(g_dbus_connection_call_with_unix_fd_list_finish(
      G_DBUS_CONNECTION(origem), glib::Saida(fds), resultado, glib::Saida(erro)));
  // No login manager (or it refused): the stop signals still end the agent.
  if (!r) return;
  gint32 indice = -1;
  g_variant_get(r.get(), "(h)", &indice);
  if (!fds) return;
  // A duplicate, closed on exec: the window helpers must not hold the lock.
  const int fd = g_unix_fd_list_get(fds.get(), indice, nullptr);
  if (fd < 0) return;
  if (e->ativo && e->trava < 0) {
    e->trava = fd;
  } else {
    close(fd);
  }
}

void aoConectar(GObject*, GAsyncResult* resultado, gpointer dados) {
  Ref e = tomar(dados);
  glib::ErroG erro;
  glib::Objeto<GDBusConnection> conexao(
      e->endereco.empty() ? g_bus_get_finish(resultado, glib::Saida(erro))
                          : g_dbus_connection_new_for_address_finish(resultado, glib::Saida(erro)));
  if (!conexao || !e->ativo) return;
  e->conexao = std::move(conexao);
  GDBusConnection* c = e->conexao.get();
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
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, e->cancelar.get(), &aoTravar,
      guardar(e));
}

class Aviso final : public AvisoDesligamento {
 public:
  explicit Aviso(Ref e) : e_(std::move(e)) {}
  Aviso(const Aviso&) = delete;
  Aviso& operator=(const Aviso&) = delete;
  ~Aviso() override {
    e_->ativo = false;
    g_cancellable_cancel(e_->cancelar.get());
    if (e_->conexao && e_->assinatura)
      g_dbus_connection_signal_unsubscribe(e_->conexao.get(), e_->assinatura);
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
    g_bus_get(G_BUS_TYPE_SYSTEM, e->cancelar.get(), &aoConectar, guardar(e));
  } else {
    g_dbus_connection_new_for_address(
        e->endereco.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, e->cancelar.get(), &aoConectar, guardar(e));
  }
  return std::make_unique<Aviso>(std::move(e));
}

}  // namespace zunaro::tray
