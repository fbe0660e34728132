#pragma once
// One HTTP/2 connection of the API listener without its transport
// (protocolo.hpp), over nghttp2: bytes from the client go in through
// Receber, bytes for the client come out of Produzir, and every complete
// request is handed to the owner, who runs the handler off the I/O thread
// and brings the answer back through Responder.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"
#include "server/transporte/http.hpp"
#include "server/transporte/motor.hpp"
#include "server/transporte/protocolo.hpp"

struct nghttp2_session;

namespace zunaro::server::detalhe {

// Streams one connection may have open at once (SETTINGS_MAX_CONCURRENT_STREAMS).
inline constexpr std::uint32_t kMaxFluxosH2 = 100;

// Request ids are stream ids.
class ConexaoH2 final : public Protocolo {
 public:
  // `raiz` (may be null) cancels every request's context when it ends.
  static Resultado<std::unique_ptr<ConexaoH2>> Nova(const Limites& limites,
                                                    std::shared_ptr<contexto::Contexto> raiz,
                                                    AoPedir aoPedir, std::string local,
                                                    std::string remoto, Relogio::time_point agora);
  // Cancels the context of every request still waiting for its handler.
  ~ConexaoH2() override;
  ConexaoH2(const ConexaoH2&) = delete;
  ConexaoH2& operator=(const ConexaoH2&) = delete;

  // False when the connection cannot go on; what Produzir still gives (a
  // GOAWAY) is worth sending before closing.
  bool Receber(std::span<const std::uint8_t> bytes, Relogio::time_point agora) override;
  // Nobody is left to answer: every request is cancelled, the transport
  // closes at once.
  void FimDaEntrada(Relogio::time_point agora) override;
  void Produzir(std::string& saida, std::size_t maximo, Relogio::time_point agora) override;
  // nghttp2 keeps its own account of what is sent.
  void Escrito(Relogio::time_point) override {}
  // Dropped when the stream is gone.
  void Responder(std::int32_t id, Resposta&& w, Relogio::time_point agora) override;
  // GOAWAY; streams already open are still answered.
  void Encerrar() override;
  void CancelarTudo() override;

  // Streams too slow are reset, an idle connection says GOAWAY, one that
  // never spoke HTTP/2 is given up.
  void Vencer(Relogio::time_point agora) override;
  Relogio::time_point ProximoPrazo() const override;
  // The session reads whatever comes; nghttp2 bounds what it buffers.
  bool QuerLer() const override { return true; }
  // GOAWAY says the last word; nothing to read away after it.
  bool Esgotar() const override { return false; }
  bool Terminada() const override;
  bool Abortada() const override { return abortada_; }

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
  // Streams closed (reset by the client, or too slow) while their handler
  // still runs; each holds a place of kMaxFluxosH2 until Responder.
  std::set<std::int32_t> semFluxo_;
  Relogio::time_point agora_;
  Relogio::time_point inicio_;
  Relogio::time_point ociosoDesde_;
  bool prefacio_ = false;  // the client's first frame has arrived
  bool goaway_ = false;
  bool fatal_ = false;
  bool abortada_ = false;
};

}  // namespace zunaro::server::detalhe
