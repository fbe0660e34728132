#pragma once
// Delivery of the offline queue to the backend. A pass offers every pending
// punch, oldest first, to the backend's punch endpoint: an accepted punch
// leaves the queue, a rejected one records the attempt and the backend's
// message, and a backend that cannot be reached ends the pass so the rest
// waits for a later one.
//
// Passes never overlap: the agent's Sincronizacao runs every pass on its one
// worker thread, and a request that arrives while one runs (a punch, the
// periodic tick) is folded into exactly one further pass, started as soon as
// the running one ends. Two passes over the same files could otherwise send
// one punch twice or bring back a file the other had just removed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.hpp"
#include "erro/erro.hpp"
#include "fila/contador.hpp"
#include "fila/fila.hpp"
#include "fila/pasta.hpp"
#include "protecao/protecao.hpp"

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
  // Sends like enviar, and runs `tarefa` (when not empty) once on the
  // calling thread while the backend works on the request: on an open
  // connection, after the request has gone out and before the answer is
  // read; on a new one, while it is being made. A pass reads its next item
  // there, in time the thread would otherwise spend waiting. `tarefa` runs
  // exactly once, whatever the outcome; by default, before the send.
  virtual Resultado<RespostaAPI> enviarEnquanto(const config::Config& cfg, const fila::Item& item,
                                                const std::function<void()>& tarefa) {
    if (tarefa) tarefa();
    return enviar(cfg, item);
  }
  // The agent is stopping: an exchange in flight ends at once, with an
  // error, and so does every later one. Any thread.
  virtual void Interromper() {}
};

// Where a pass writes its lines; each receives one complete line. The lines
// of delivered punches come from the Sincronizador's mover thread; never two
// calls at once, and all of a pass's calls are over when the pass returns.
struct Registro {
  std::function<void(std::string_view)> Info;
  std::function<void(std::string_view)> Warn;
  std::function<void(std::string_view)> Error;
};
// The agent log.
Registro RegistroDoLogger();

class Movedor;

// One pass over the queue. Callers run one pass at a time (Sincronizacao
// does): two over the same files must not overlap.
//
// Delivered items leave the queue through the mover (movedor.hpp), a thread
// owned here and started at the first delivery, so the pass sends the next
// punch while the last one is logged and moved aside. Parar joins it.
class Sincronizador {
 public:
  using LocalizarFila = std::function<Resultado<std::filesystem::path>()>;

  // `fila` is asked for the folder once and again only when the folder is
  // found gone. `contador`, when given, hears of every delivered item and
  // gives the pass's count of pending punches; it must outlive the
  // Sincronizador.
  Sincronizador(std::shared_ptr<Enviador> enviador, LocalizarFila fila,
                std::shared_ptr<const protecao::Protetor> protetor, Registro registro,
                fila::Contador* contador = nullptr);
  // Parar.
  ~Sincronizador();
  Sincronizador(const Sincronizador&) = delete;
  Sincronizador& operator=(const Sincronizador&) = delete;

  // One pass, on the calling thread.
  void passar(const config::Config& cfg);

  // The agent is stopping: the pass in progress ends at its current send
  // (which counts as no attempt) and every later pass ends before sending.
  // Any thread.
  void Interromper();

  // Joins the mover once it has moved what it was handed. No pass may run
  // meanwhile (Sincronizacao calls it after joining its worker); a later
  // pass moves its deliveries itself. Calls after the first do nothing.
  void Parar();

 private:
  // One pass's own state and steps (passagem.cpp).
  class Passagem;

  // Ends the pass early when interrupted; true when it did.
  bool interrompida();
  // Whether the record holds a terminal token; logs each change.
  bool pareado(const config::Config& cfg);

  std::shared_ptr<Enviador> enviador_;
  fila::Pasta pasta_;
  std::shared_ptr<const protecao::Protetor> protetor_;
  Registro registro_;
  std::atomic<bool> interrompido_{false};
  fila::Contador* contador_;
  // After registro_ and contador_, which it uses.
  std::unique_ptr<Movedor> movedor_;
  // Passes never overlap, so only the running pass touches these.
  std::optional<std::chrono::steady_clock::time_point> ultimaLimpeza_;
  // The item the backend could not be reached for, offered first and alone
  // by the next pass.
  std::optional<std::string> recusado_;
  // Paired at the last pass; unknown before the first.
  std::optional<bool> pareado_;
};

// The agent's synchronization: one worker thread, owned here, runs every
// pass. A punch asks for a pass at once; the periodic tick asks for one every
// period. A request that comes while a pass runs is folded into one more pass
// after it (the latest record wins), so passes never overlap and a punch
// queued while the pass was sending goes out without waiting for the tick.
// Between passes, once no pass was asked for kSilencioAntesDeVarrer, the
// worker deletes the files of delivered items (fila::VarrerEntregues) a few
// at a time, so deleting never delays a pass nor a punch's write. Parar ends
// the exchange in flight and joins the worker, so no pass outlives the
// agent's stop, and then stops the pass's mover.
//
// It also keeps the count of pending punches (fila::Contador), which the
// passes keep true as they deliver.
class Sincronizacao {
 public:
  using Relogio = std::chrono::steady_clock;
  // The configuration record current at a tick; null skips the tick.
  using RegistroAtual = std::function<std::shared_ptr<const config::Config>()>;

  Sincronizacao(std::shared_ptr<Enviador> enviador, Sincronizador::LocalizarFila fila,
                std::shared_ptr<const protecao::Protetor> protetor, Registro registro,
                RegistroAtual atual);
  // Parar.
  ~Sincronizacao();
  Sincronizacao(const Sincronizacao&) = delete;
  Sincronizacao& operator=(const Sincronizacao&) = delete;

  // Asks for one pass with `cfg` and returns at once. The pass covers the
  // whole queue. A null record asks for nothing; after Parar nothing runs.
  void SincronizarPendentes(std::shared_ptr<const config::Config> cfg);

  // From now on, one pass every `periodo` with the record current at the
  // tick; the first tick comes one full period after the call. A tick that
  // falls due during a pass is served as soon as the pass ends; further ticks
  // missed meanwhile are dropped. Calls after the first do nothing.
  void IniciarPeriodica(Relogio::duration periodo);

  // Ends the exchange in flight (the pass logs that it was interrupted),
  // stops the ticks and joins the worker. Calls after the first do nothing.
  void Parar();

  // True while a pass runs or waits to (tests).
  bool Ocupada() const;

  // The pending punches of the queue (its watch starts with the periodic
  // synchronization, or at the first count). Stopped by Parar.
  fila::Contador& Contador() { return contador_; }

  // The queue folder, looked up once (fila::Pasta): where a punch is
  // written, counted and swept.
  fila::Pasta& PastaDaFila() { return pasta_; }

  static constexpr std::chrono::seconds kSilencioAntesDeVarrer{5};
  // Files deleted between two looks at the requests.
  static constexpr std::size_t kVarrerPorVez = 16;

 private:
  void laco();
  // Deletes a few delivered files; true when none is left.
  bool varrer();
  // Starts the worker unless it runs or the stop has come; under mutex_.
  void garantirTrabalhador();

  fila::Pasta pasta_;
  // Declared before the pass that reports to it.
  fila::Contador contador_;
  Sincronizador sincronizador_;
  RegistroAtual atual_;
  Registro registro_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable mudou_;
  std::shared_ptr<const config::Config> pedido_;
  std::optional<Relogio::duration> periodo_;
  Relogio::time_point proximoTique_{};
  // Delivered files may wait in the hidden folder (also leftovers of an
  // earlier run); swept once requests have been quiet since ultimoPedido_.
  bool varrer_ = true;
  Relogio::time_point ultimoPedido_{};
  bool rodando_ = false;
  bool parar_ = false;
  std::thread trabalhador_;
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
// connections to the backend are reused); sends are serialized. Interromper
// ends a send in flight within about a second (libcurl asks its progress
// callback at least that often).
class ClienteHTTP final : public Enviador {
 public:
  explicit ClienteHTTP(OpcoesCliente opcoes = {});
  ~ClienteHTTP() override;
  ClienteHTTP(const ClienteHTTP&) = delete;
  ClienteHTTP& operator=(const ClienteHTTP&) = delete;

  Resultado<RespostaAPI> enviar(const config::Config& cfg, const fila::Item& item) override;
  Resultado<RespostaAPI> enviarEnquanto(const config::Config& cfg, const fila::Item& item,
                                        const std::function<void()>& tarefa) override;
  void Interromper() override;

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
// Whether an answer with this HTTP status is the backend's verdict on the
// punch: a success (2xx) or a refusal of the punch itself (400, 409, 422).
// Any other code (a final redirect, 401, 403, 404, 408, 429, 5xx: a proxy,
// a login wall, maintenance) says nothing of the punch, whatever its body
// holds, and must never count as an attempt.
bool StatusJulgaMarcacao(long status);
// The answer of one send: decoded when its status judged the punch;
// otherwise an error, as for an unreachable backend, naming the status and
// the backend's message when the body holds one.
Resultado<RespostaAPI> JulgarResposta(long status, std::string_view corpo);

}  // namespace zunaro::sincronizacao
