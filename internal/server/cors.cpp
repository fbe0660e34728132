/*
 * Wraps a handler so that one lookup of the request's Origin decides both the cross-origin headers
 * and whether the wrapped handler runs.
 */
#include "server/cors.hpp"

#include <utility>

#include "config/config.hpp"

namespace zunaro::server {

bool origemPermitida(config::Armazem& config, std::string_view origem) {
  if (origem.empty()) return false;
  auto cfg = config.Atual();
  // No current record means no origin is allowed; requests without an Origin still reach the
  // handler.
  if (!cfg) return false;
  for (const auto& permitida : cfg->OrigensPermitidas.itens) {
    if (permitida == origem) return true;
  }
  return false;
}

Handler comCORS(config::Armazem& config, Handler h) {
  return [&config, h = std::move(h)](Resposta& w, const Requisicao& r) {
    std::string_view origem = r.cabecalhos.Obter("Origin").value_or("");
    bool permitida = origemPermitida(config, origem);
    if (permitida) {
      w.cabecalhos.Definir("Access-Control-Allow-Origin", origem);
      w.cabecalhos.Definir("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      w.cabecalhos.Definir("Access-Control-Allow-Headers", "Content-Type");
      w.cabecalhos.Definir("Vary", "Origin");
    }
    // An origin not on the list gets this 204 too, but without the Allow headers, so the browser
    // does not send the real request.
    if (r.metodo == "OPTIONS") {
      w.status = 204;
      w.corpo.clear();
      return;
    }
    if (origem.empty() || permitida) {
      h(w, r);
      return;
    }
    responderErro(w, "{\"erro\":\"origem não autorizada\"}", 403);
  };
}

}  // namespace zunaro::server
