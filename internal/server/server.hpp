#pragma once
// The local service: the HTTPS listener for the terminal page, the plain
// HTTP settings listener for the local pages (both on 127.0.0.1 only) and the
// start and stop of the agent's periodic synchronization.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "agente/partes.hpp"
#include "contexto/contexto.hpp"
#include "erro/erro.hpp"
#include "server/acesso.hpp"
#include "server/http.hpp"
#include "server/routes.hpp"

namespace zunaro::server {

namespace detalhe {
class Servidor;
}
class Trabalhadores;

struct Opcoes {
  using ms = std::chrono::milliseconds;
  ms prazoHandshake{5000};
  ms prazoCabecalhos{5000};
  ms prazoRequisicao{10000};
  // Counted from the moment the handler's answer is ready.
  ms prazoEscrita{15000};
  ms prazoOcioso{60000};
  ms prazoEncerramento{5000};
  std::size_t limiteCabecalhos = 65536;
  std::uint64_t limiteCorpoAPI = 64 * 1024;
  std::uint64_t limiteCorpoConfig = 10'485'760;
  unsigned threadsIOAPI = 2;
  unsigned threadsIOConfig = 1;
  // Connections open at once on each listener; past it a new one is closed
  // unread.
  std::size_t maximoConexoes = 256;
  // Handlers running at once (both listeners together) and requests waiting
  // for one; past both a request is answered 503 without running its handler.
  std::size_t maximoHandlers = 256;
  std::size_t maximoEmEspera = 256;
  // Routes appended to each table (tests).
  RotasExtras rotasAPI;
  RotasExtras rotasConfig;
  // Who may use either listener: the peer's owner is the agent's user.
  // Asked once per connection of the HTTPS listener (another user's is
  // closed before the TLS handshake) and once per request of the settings
  // listener. Tests stand in for it where the system cannot tell (Wine names
  // no owner). Null refuses everyone.
  MesmoUsuario mesmoUsuario = mesmoUsuarioNaOutraPonta;
};

class Servico {
 public:
  // Takes the certificate from the data directory; binds nothing. The
  // handlers reach the agent through `partes`, which must outlive the
  // service.
  static Resultado<std::unique_ptr<Servico>> Novo(agente::Partes& partes,
                                                  const std::filesystem::path& dataDir,
                                                  Opcoes opcoes = {});
  ~Servico();
  Servico(const Servico&) = delete;
  Servico& operator=(const Servico&) = delete;

  // Serve the HTTPS listener / the settings listener on 127.0.0.1:<porta>
  // until Parar. Block; success when ended by Parar, otherwise the error.
  Status Iniciar(std::string_view porta);
  Status IniciarConfig(std::string_view porta);

  // One pass every `periodo` (first one period from now) until Parar, run
  // by the agent's synchronization. Calls after the first do nothing.
  void IniciarSincronizacaoPeriodica(std::chrono::steady_clock::duration periodo);

  // Stops the synchronization (the exchange in flight is ended and its
  // worker joined) and both listeners, within one shared deadline. Calls
  // after the first do nothing.
  void Parar();

  // Bound ports (0 while not bound), for callers that asked for port "0".
  std::uint16_t PortaHTTPS() const;
  std::uint16_t PortaConfig() const;

  // Whether the settings listener listens: success once it does; the error
  // that ended IniciarConfig once that failed (the port taken, above all by
  // the agent of another session on the same machine); waits up to
  // `limite` while neither has happened yet.
  Status AguardarConfig(std::chrono::milliseconds limite);

 private:
  Servico(agente::Partes& partes, Opcoes opcoes);

  agente::Partes& partes_;
  Opcoes opcoes_;
  std::shared_ptr<contexto::Contexto> raiz_;  // ends when the service stops
  Roteador rotasAPI_;
  Roteador rotasConfig_;
  std::unique_ptr<detalhe::Servidor> https_;
  std::unique_ptr<detalhe::Servidor> http_;
  std::atomic<bool> parado_{false};
  // How the settings listener's start went (AguardarConfig).
  std::mutex mutexConfig_;
  std::condition_variable mudouConfig_;
  bool configNoAr_ = false;
  std::optional<Erro> erroConfig_;
  // Declared last, destroyed first: handlers still running finish while the
  // listeners they answer through are alive.
  std::unique_ptr<Trabalhadores> pool_;
};

}  // namespace zunaro::server
