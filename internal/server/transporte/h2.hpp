#pragma once
// One HTTP/2 connection of the API listener, without its transport: bytes
// from the client go in through Receber, bytes for the client come out of
// Produzir, and every complete request is handed to the owner, who runs the
// handler off the I/O thread and brings the answer back through Responder.
// Free of Asio so it can be driven by a fuzzer with no socket at all.
//
// Not thread-safe: the owner calls it from one thread (the connection's
// strand) at a time. Deadlines are reported, not armed: the owner sleeps
// until ProximoPrazo and then calls Vencer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"
#include "server/http.hpp"
#include "server/motor.hpp"

struct nghttp2_session;

namespace zunaro::server::detalhe {

// Streams one connection may have open at once (SETTINGS_MAX_CONCURRENT_STREAMS).
inline constexpr std::uint32_t kMaxFluxosH2 = 100;

class ConexaoH2 {
 public:
  using Relogio = std::chrono::steady_clock;
  // A complete request on stream `id`. Called from within Receber.
  using AoPedir = std::function<void(std::int32_t id, Requisicao req)>;

  // `raiz` (may be null) cancels every request's context when it ends.
  static Resultado<std::unique_ptr<ConexaoH2>> Nova(const Limites& limites,
                                                    std::shared_ptr<contexto::Contexto> raiz,
                                                    AoPedir aoPedir, std::string local,
                                                    std::string remoto, Relogio::time_point agora);
  // Cancels the context of every request still waiting for its handler.
  ~ConexaoH2();
  ConexaoH2(const ConexaoH2&) = delete;
  ConexaoH2& operator=(const ConexaoH2&) = delete;

  // Bytes from the client. False when the connection cannot go on; what
  // Produzir still gives (a GOAWAY) is worth sending before closing.
  bool Receber(std::span<const std::uint8_t> bytes, Relogio::time_point agora);
  // Appends what is ready to send, up to about `maximo` bytes.
  void Produzir(std::string& saida, std::size_t maximo, Relogio::time_point agora);
  // The handler's answer for stream `id`; dropped when the stream is gone.
  void Responder(std::int32_t id, Resposta&& w, Relogio::time_point agora);
  // Graceful end: GOAWAY; streams already open are still answered.
  void Encerrar();
  // The connection went away: every request still in a handler is cancelled.
  void CancelarTudo();

  // Acts on deadlines due at `agora`: streams too slow are reset, an idle
  // connection says GOAWAY, one that never spoke HTTP/2 is given up.
  void Vencer(Relogio::time_point agora);
  Relogio::time_point ProximoPrazo() const;
  // Nothing more to read or write: the transport may close.
  bool Terminada() const;

  std::size_t FluxosAbertos() const { return fluxos_.size(); }

 private:
  struct Fluxo;
  friend struct ChamadasH2;
  ConexaoH2(const Limites& limites, std::shared_ptr<contexto::Contexto> raiz, AoPedir aoPedir,
            std::string local, std::string remoto, Relogio::time_point agora);

  Fluxo* fluxo(std::int32_t id);
  void despachar(Fluxo& f);
  void responderDireto(Fluxo& f, int status, std::string_view corpo);
  void submeter(Fluxo& f, Resposta&& w);
  void soltarContexto(Fluxo& f);
  void fecharFluxo(std::int32_t id, std::uint32_t codigo);

  const Limites limites_;
  const std::shared_ptr<contexto::Contexto> raiz_;
  const AoPedir aoPedir_;
  const std::string local_, remoto_;
  nghttp2_session* sessao_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Fluxo>> fluxos_;
  Relogio::time_point agora_;
  Relogio::time_point inicio_;
  Relogio::time_point ociosoDesde_;
  bool prefacio_ = false;  // the client's first frame has arrived
  bool goaway_ = false;
  bool fatal_ = false;
};

}  // namespace zunaro::server::detalhe
