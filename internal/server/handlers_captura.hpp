#pragma once
// Fingerprint capture endpoints: "POST /capturar_digital" and
// "GET /leitores_biometricos" for the terminal page, "POST /testar_captura"
// for the reader test page. They run on worker threads, so waiting for a
// finger inside Capturar holds up nobody else.

#include <chrono>
#include <memory>

#include "agente/partes.hpp"
#include "contexto/contexto.hpp"
#include "erro/erro.hpp"
#include "identificacao/identificacao.hpp"
#include "server/http.hpp"

namespace zunaro::server {

// How long a capture may wait for a finger, counted from the handler's start.
inline constexpr std::chrono::seconds kPrazoCaptura{20};

inline constexpr const char* kSemLeitorDisponivel =
    "nenhum leitor de biometria digital com captura funcionando foi detectado nesta máquina — "
    "verifique se o leitor está conectado e o SDK do fabricante instalado (seção 28.13 da "
    "documentação técnica)";

struct CapturaBiometrica {
  identificacao::Credencial credencial;  // empty unless the capture succeeded
  // The adapter that was asked to capture; null when none was available.
  std::unique_ptr<identificacao::Adapter> adapter;
  Status status;
};

// Asks the adapters of a new list from `adapters`, in list order, whether they
// can capture and lets the first that can do so; a failed capture is neither
// retried nor passed on to the next adapter.
CapturaBiometrica capturarComPrimeiroAdapterDisponivel(const identificacao::Provedor& adapters,
                                                       std::shared_ptr<contexto::Contexto> ctx);

// The capturing handlers give up `prazo` after they start, or when the
// request's own context ends (the client went away). They take the deadline as
// a last argument so tests need not wait 20 s; a route registers them through
// a lambda that passes the agent's parts.
void handlerCapturarDigital(const agente::Partes& partes, Resposta& w, const Requisicao& r,
                            contexto::Contexto::Relogio::duration prazo = kPrazoCaptura);
void handlerListarLeitores(const agente::Partes& partes, Resposta& w, const Requisicao& r);
void handlerTestarCaptura(const agente::Partes& partes, Resposta& w, const Requisicao& r,
                          contexto::Contexto::Relogio::duration prazo = kPrazoCaptura);

}  // namespace zunaro::server
