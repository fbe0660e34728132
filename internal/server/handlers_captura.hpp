#pragma once
// Fingerprint capture endpoints: "POST /capturar_digital" and
// "GET /leitores_biometricos" for the terminal page, "POST /testar_captura"
// for the reader test page. They run on worker threads, so waiting for a
// finger inside Capturar holds up nobody else.

#include <chrono>
#include <memory>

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

// Asks the adapters in list order whether they can capture and lets the first
// that can do so; a failed capture is neither retried nor passed on to the
// next adapter.
CapturaBiometrica capturarComPrimeiroAdapterDisponivel(std::shared_ptr<contexto::Contexto> ctx);

// The capturing handlers give up `prazo` after they start, or when the
// request's own context ends (the client went away). They take the deadline as
// a third argument so tests need not wait 20 s; a route registers them through
// a lambda, e.g. [](Resposta& w, const Requisicao& r) { handlerCapturarDigital(w, r); }.
void handlerCapturarDigital(Resposta& w, const Requisicao& r,
                            contexto::Contexto::Relogio::duration prazo = kPrazoCaptura);
void handlerListarLeitores(Resposta& w, const Requisicao& r);
void handlerTestarCaptura(Resposta& w, const Requisicao& r,
                          contexto::Contexto::Relogio::duration prazo = kPrazoCaptura);

}  // namespace zunaro::server
