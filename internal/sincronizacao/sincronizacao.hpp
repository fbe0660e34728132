#pragma once
// Delivery of the offline queue to the backend. A pass offers every pending
// punch, oldest first, to the backend's punch endpoint: an accepted punch
// leaves the queue, a rejected one records the attempt and the backend's
// message, and a backend that cannot be reached ends the pass so the rest
// waits for a later one.
//
// Passes never overlap: the periodic task and every accepted punch ask for a
// pass, and a request that arrives while one runs is folded into exactly one
// further pass, started as soon as the running one ends. Two passes over the
// same files could otherwise send one punch twice or bring back a file the
// other had just removed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "erro/erro.hpp"
#include "fila/fila.hpp"

namespace zunaro::sincronizacao {

// The backend's answer to one punch.
struct RespostaAPI {
  bool Success = false;
  std::string Message;
};

// Sends one punch to the backend. An error means the backend could not be
// reached or did not answer in the protocol's form; it never counts as an
// attempt.
class Enviador {
 public:
  virtual ~Enviador() = default;
  virtual Resultado<RespostaAPI> enviar(const config::Config& cfg, const fila::Item& item) = 0;
};

// Where a pass writes its lines; each receives one complete line.
struct Registro {
  std::function<void(std::string_view)> Info;
  std::function<void(std::string_view)> Warn;
  std::function<void(std::string_view)> Error;
};
// The agent log.
Registro RegistroDoLogger();

class Sincronizador {
 public:
  using LocalizarFila = std::function<Resultado<std::filesystem::path>()>;

  Sincronizador(std::shared_ptr<Enviador> enviador, LocalizarFila fila, Registro registro);
  Sincronizador(const Sincronizador&) = delete;
  Sincronizador& operator=(const Sincronizador&) = delete;

  // Runs a pass on the calling thread when none is running. Otherwise
  // records the request (the latest record wins) and returns at once; the
  // running pass then runs one more before it lets go. A null record asks
  // for nothing.
  void SincronizarPendentes(std::shared_ptr<const config::Config> cfg);

  // One pass, on the calling thread, without the single-flight guard.
  void passar(const config::Config& cfg);

 private:
  std::shared_ptr<Enviador> enviador_;
  LocalizarFila fila_;
  Registro registro_;

  std::mutex mutex_;  // guards rodando_ and pedido_
  bool rodando_ = false;
  std::shared_ptr<const config::Config> pedido_;
  // Passes never overlap, so only the running pass touches it.
  std::optional<std::chrono::steady_clock::time_point> ultimaLimpeza_;
};

// ---- the backend client ----

struct OpcoesCliente {
  // The whole exchange: connection, TLS handshake, request, redirects and
  // answer body.
  std::chrono::milliseconds Limite{10000};
  // PEM bundle of trusted roots; empty = the system's.
  std::string ArquivoCA;
};

// The HTTP client over libcurl. One connection handle serves every send (so
// connections to the backend are reused); sends are serialized.
class ClienteHTTP final : public Enviador {
 public:
  explicit ClienteHTTP(OpcoesCliente opcoes = {});
  ~ClienteHTTP() override;
  ClienteHTTP(const ClienteHTTP&) = delete;
  ClienteHTTP& operator=(const ClienteHTTP&) = delete;

  Resultado<RespostaAPI> enviar(const config::Config& cfg, const fila::Item& item) override;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

// The punch endpoint's address: BackendURL without its trailing slashes,
// then "/independentes/ponto/api.php".
std::string EnderecoBackend(std::string_view backendURL);
// The form body: acao, data_hora_offline, matricula, pin, token, in that
// order, values percent-encoded in the form manner.
std::string CorpoFormulario(const config::Config& cfg, const fila::Item& item);
// Form encoding of one value: A-Z a-z 0-9 - _ . ~ kept, space as "+",
// everything else %XX in upper case.
std::string CodificarValor(std::string_view valor);
// Decodes the first JSON value of an answer body.
Resultado<RespostaAPI> DecodificarResposta(std::string_view corpo);

// ---- the process-wide synchronization ----

// One pass (or a request for one) with the process's client, the queue
// folder of config::FilaDir and the agent log.
void SincronizarPendentes(std::shared_ptr<const config::Config> cfg);
// One send through the process's client.
Resultado<RespostaAPI> enviar(const config::Config& cfg, const fila::Item& item);

}  // namespace zunaro::sincronizacao
