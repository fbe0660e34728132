#pragma once
// One HTTP/1.1 connection without its transport (protocolo.hpp). Beast's
// parser reads the requests with the listener's limits, and the answers are
// written as Beast's serializer writes them (SerializarResposta); Beast stays
// inside h1.cpp, the one translation unit that pays for it.
//
// Requests are served one at a time, in order: bytes of a next (pipelined)
// request wait in the buffer until the answer before it has been written.
// While a handler runs, reading goes on, so a client that goes away ends the
// request's context at once.
//
// Deadlines are per phase: headers and whole request count from the
// request's first byte (from the connection's start for its first request),
// an idle keep-alive connection waits `ocioso` for the next one, and the
// write limit counts from the moment the answer is ready, so a handler that
// legitimately runs long (a capture waits up to 20 s) still delivers its
// answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "contexto/contexto.hpp"
#include "server/transporte/http.hpp"
#include "server/transporte/motor.hpp"
#include "server/transporte/protocolo.hpp"

namespace zunaro::server::detalhe {

// What the transport decides about an answer's framing.
struct CabecaH1 {
  unsigned versao = 11;   // the request's: 10 or 11
  unsigned status = 200;  // 100 to 999
  bool comCorpo = true;   // false for a HEAD request
  bool manter = true;     // keep the connection for another request
};

// The answer's bytes: status line, the handler's fields (its own framing
// fields left out), Content-Length and Connection as the request asks, then
// the body. Byte for byte what Beast's serializer writes for the same answer
// (SerializarRespostaBeast), without building Beast's field list and buffer
// sequence, which cost a small answer more than its TLS record.
std::string SerializarResposta(const CabecaH1& c, const Cabecalhos& campos, std::string&& corpo);
std::string SerializarRespostaBeast(const CabecaH1& c, const Cabecalhos& campos,
                                    std::string&& corpo);

class ConexaoH1 final : public Protocolo {
 public:
  // `raiz` (may be null) cancels the running request's context when it ends.
  static std::unique_ptr<ConexaoH1> Nova(const Limites& limites,
                                         std::shared_ptr<contexto::Contexto> raiz, AoPedir aoPedir,
                                         std::string local, std::string remoto,
                                         Relogio::time_point agora);
  ~ConexaoH1() override;
  ConexaoH1(const ConexaoH1&) = delete;
  ConexaoH1& operator=(const ConexaoH1&) = delete;

  bool Receber(std::span<const std::uint8_t> bytes, Relogio::time_point agora) override;
  void FimDaEntrada(Relogio::time_point agora) override;
  void Produzir(std::string& saida, std::size_t maximo, Relogio::time_point agora) override;
  void Escrito(Relogio::time_point agora) override;
  void Responder(std::int32_t id, Resposta&& w, Relogio::time_point agora) override;
  void Encerrar() override;
  void CancelarTudo() override;
  void Vencer(Relogio::time_point agora) override;
  Relogio::time_point ProximoPrazo() const override;
  bool QuerLer() const override;
  bool Esgotar() const override;
  bool Terminada() const override;
  bool Abortada() const override;

 private:
  enum class Estado { Ocioso, Lendo, Tratando, Escrevendo, Esgotando, Fechado };
  struct Leitor;  // Beast's buffer and parser

  ConexaoH1(const Limites& limites, std::shared_ptr<contexto::Contexto> raiz, AoPedir aoPedir,
            std::string local, std::string remoto);

  void novaRequisicao(bool primeira, Relogio::time_point agora);
  void comecarLeitura(Relogio::time_point agora);
  void processar(Relogio::time_point agora);
  void despachar(Relogio::time_point agora);
  void responderFixo(std::string_view texto, Relogio::time_point agora);
  void esgotar(Relogio::time_point agora);
  void fechar();
  void soltarContexto();

  const Limites limites_;
  const std::shared_ptr<contexto::Contexto> raiz_;
  const AoPedir aoPedir_;
  const std::string local_, remoto_;
  std::unique_ptr<Leitor> leitor_;

  Estado estado_ = Estado::Ocioso;
  std::optional<Relogio::time_point> prazoLeitura_;
  std::optional<Relogio::time_point> prazoEscrita_;
  Relogio::time_point inicio_{};
  bool primeira_ = true;
  bool corpoGrande_ = false;
  bool fimLeitura_ = false;

  std::int32_t atual_ = 0;  // the request being handled or answered
  std::shared_ptr<contexto::Contexto> ctx_;
  std::uint64_t tokenRaiz_ = 0;
  bool head_ = false;
  unsigned versao_ = 11;
  bool fecharDepois_ = false;
  bool encerrando_ = false;

  std::string pendente_;      // the answer's bytes
  std::size_t entregue_ = 0;  // how many of them Produzir has given
};

}  // namespace zunaro::server::detalhe
