#pragma once
// One connection's HTTP work without its transport, as the byte pump of a
// listener drives it: bytes from the client go in through Receber, bytes for
// the client come out of Produzir, and every complete request is handed to
// the owner, who runs the handler off the I/O thread and brings the answer
// back through Responder. HTTP/1.1 (h1.hpp) and HTTP/2 (h2.hpp) both fit it,
// so one pump over the TCP or TLS stream serves either; free of Asio, so a
// fuzzer can drive it with no socket at all.
//
// Not thread-safe: the owner calls it from one thread (the connection's
// strand) at a time. Deadlines are reported, not armed: the owner sleeps
// until ProximoPrazo and then calls Vencer. After every call the owner asks
// what the connection wants next (QuerLer, Esgotar, Terminada, Abortada).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "server/transporte/http.hpp"

namespace zunaro::server::detalhe {

// The most the transport reads from the client at once.
inline constexpr std::size_t kBlocoDeLeitura = 16384;

class Protocolo {
 public:
  using Relogio = std::chrono::steady_clock;
  // A complete request, `id` naming it in Responder. Called from within
  // Receber or Escrito (a request that waited behind the one answered). The
  // request is the callee's to move from: it passes by reference, not by
  // value, to save moving all its members at each hop.
  using AoPedir = std::function<void(std::int32_t id, Requisicao&& req)>;

  virtual ~Protocolo() = default;

  // Bytes from the client. False when the connection cannot go on; what
  // Produzir still gives is worth sending before closing.
  virtual bool Receber(std::span<const std::uint8_t> bytes, Relogio::time_point agora) = 0;
  // The client's side has ended (or reading from it failed).
  virtual void FimDaEntrada(Relogio::time_point agora) = 0;
  // Appends what is ready to send, up to about `maximo` bytes.
  virtual void Produzir(std::string& saida, std::size_t maximo, Relogio::time_point agora) = 0;
  // Everything Produzir gave so far has reached the transport.
  virtual void Escrito(Relogio::time_point agora) = 0;
  // The handler's answer to request `id`; dropped when that request is gone.
  virtual void Responder(std::int32_t id, Resposta&& w, Relogio::time_point agora) = 0;
  // Graceful end: requests already begun are still answered, no new one.
  virtual void Encerrar() = 0;
  // The connection went away: every request still in a handler is cancelled.
  virtual void CancelarTudo() = 0;

  // Acts on the deadlines due at `agora`.
  virtual void Vencer(Relogio::time_point agora) = 0;
  virtual Relogio::time_point ProximoPrazo() const = 0;

  // Whether a read should be pending now.
  virtual bool QuerLer() const = 0;
  // The last answer is out: once it is written, the transport half-closes
  // and reads away what the client still sends, until the next deadline or
  // the client's end, so that closing does not reset the answer away.
  virtual bool Esgotar() const = 0;
  // Nothing more to read or write: the transport closes once the write in
  // progress has ended.
  virtual bool Terminada() const = 0;
  // The client is gone or too slow: the transport closes at once, a write in
  // progress included.
  virtual bool Abortada() const = 0;
};

}  // namespace zunaro::server::detalhe
