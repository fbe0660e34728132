#pragma once
// One listener of the local service, seen from the service object: free of
// Asio and Beast so that the service and the handlers compile quickly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"
#include "logger/logger.hpp"
#include "server/transporte/http.hpp"
#include "server/transporte/trabalhadores.hpp"

namespace zunaro::server::detalhe {

using Duracao = std::chrono::milliseconds;

struct Limites {
  Duracao handshake{5000};
  Duracao cabecalhos{5000};   // from the request's first byte
  Duracao requisicao{10000};  // the whole request, from its first byte
  Duracao escrita{15000};     // from the moment the answer is ready
  Duracao ocioso{60000};      // wait for the first byte of the next request
  // After the last answer of a connection, unread bytes of the client are
  // drained this long so that closing does not reset the answer away.
  Duracao esgotar{500};
  std::size_t limiteCabecalhos = 65536;
  std::uint64_t limiteCorpo = 64 * 1024;
  unsigned threadsIO = 1;
  // Connections open at once on one listener. A connection accepted beyond
  // it is closed at once, unread: the ones already open keep being served,
  // and an idle one frees its place within `ocioso`. Well below the usual
  // 1024 descriptors of a process, with room for the other listener, the
  // queue's files and the log.
  std::size_t maximoConexoes = 256;
  // Requests whose handler may run on the I/O thread that read them (it
  // answers from memory and never waits); every other one goes to the
  // pool. Null: all go to the pool.
  std::function<bool(const Requisicao&)> imediato;
  // Answers, on the I/O thread, a request that the pool refused (every
  // worker busy and its wait line full); it must answer from memory and
  // never wait. Null: a plain 503.
  Handler lotado;
  // Whether a connection may be served at all, asked once per connection
  // with its local and remote ends ("a.b.c.d:port") before a byte of it is
  // read: a refused one is closed unanswered. Asked on a small pool of the
  // listener's own, since the answer may take a system call that blocks,
  // and not on the handlers' pool, which slow handlers can fill: new
  // connections would then be refused while the I/O threads could still
  // answer them. Null: every one is served.
  std::function<bool(std::string_view local, std::string_view remoto)> admitir;
  // Hears the bound port once the listener listens, before it accepts.
  std::function<void(std::uint16_t porta)> aoEscutar;
  // Where the listener reports what no answer carries (an error outside
  // any handler, a connection it could not serve). Null: the process's log.
  logger::Log* log = nullptr;
};

class Servidor {
 public:
  virtual ~Servidor() = default;
  // Binds 127.0.0.1:<porta> and serves until Encerrar. Success when serving
  // ended through Encerrar (also when Encerrar came first), otherwise the
  // error that ended it.
  virtual Status Servir(std::string_view porta) = 0;
  // Stops accepting, closes idle connections, lets requests in progress
  // finish until `prazo` and then closes what is left. An error when the
  // deadline passed first.
  virtual Status Encerrar(std::chrono::steady_clock::time_point prazo) = 0;
  // The bound port; 0 while not bound.
  virtual std::uint16_t Porta() const = 0;
};

// `handler` runs on `pool`; request contexts end when `raiz` ends. Both
// `pool` and `raiz` outlive the server's work (the owner destroys the pool
// before the server).
std::unique_ptr<Servidor> NovoServidorHTTP(Handler handler, Limites limites, Trabalhadores& pool,
                                           std::shared_ptr<contexto::Contexto> raiz);
// TLS with one certificate chain and its private key, both PEM.
Resultado<std::unique_ptr<Servidor>> NovoServidorHTTPS(Handler handler, Limites limites,
                                                       Trabalhadores& pool,
                                                       std::shared_ptr<contexto::Contexto> raiz,
                                                       std::string_view certificadoPem,
                                                       std::string_view chavePem);

}  // namespace zunaro::server::detalhe
