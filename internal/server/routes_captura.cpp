/*
 * Runs fingerprint captures for the terminal API and for the reader test page. Both capture
 * handlers open a context bound to the request and a deadline, let the first available adapter
 * capture, and turn the returned CapturaBiometrica into JSON. They differ in the answer: the API
 * returns the template and uses HTTP status codes for failures, while the test returns only the
 * template's size and answers 200 either way.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "contexto/contexto.hpp"
#include "identificacao/identificacao.hpp"
#include "json/json.hpp"
#include "logger/logger.hpp"
#include "server/handlers_captura.hpp"
#include "server/http.hpp"

namespace zunaro::server {

namespace {

// The capture context: ends at the deadline, with the request's context, or
// when the handler returns, so an adapter still busy stops waiting.
class ContextoDaCaptura {
 public:
  ContextoDaCaptura(const Requisicao& r, contexto::Contexto::Relogio::duration prazo)
      : ctx_(contexto::Contexto::ComPrazo(r.contexto, prazo)) {}
  ~ContextoDaCaptura() { ctx_->Cancelar(); }
  // A copy would share the context, and the first one destroyed would cancel it for the other.
  ContextoDaCaptura(const ContextoDaCaptura&) = delete;
  ContextoDaCaptura& operator=(const ContextoDaCaptura&) = delete;

  const std::shared_ptr<contexto::Contexto>& operator*() const { return ctx_; }

 private:
  std::shared_ptr<contexto::Contexto> ctx_;
};

std::int64_t tamanho(const std::string& texto) {
  return static_cast<std::int64_t>(texto.size());
}

}  // namespace

// The list's order is the preference. Only the first available adapter is tried: if its capture
// fails, that failure is returned and no later adapter is asked.
CapturaBiometrica capturarComPrimeiroAdapterDisponivel(const identificacao::Provedor& provedor,
                                                       std::shared_ptr<contexto::Contexto> ctx) {
  identificacao::ListaDeAdapters adapters = identificacao::AdaptersBiometricos(provedor);
  for (auto& adapter : adapters) {
    if (!adapter || !adapter->Disponivel()) continue;
    CapturaBiometrica captura;
    // Moving ctx inside the loop is sound because this pass always returns, so no later pass can
    // use the emptied pointer.
    Resultado<identificacao::Credencial> r = adapter->Capturar(std::move(ctx));
    if (r) {
      captura.credencial = std::move(*r);
    } else {
      captura.status = Falha(std::move(r.error()));
    }
    // Set after a failed capture too: an empty adapter means that no reader was available, and
    // callers tell the two failures apart by it.
    captura.adapter = std::move(adapter);
    return captura;
  }
  CapturaBiometrica nenhum;
  nenhum.status = Falha(kSemLeitorDisponivel);
  return nenhum;
}

void handlerCapturarDigital(const agente::Partes& partes, Resposta& w, const Requisicao& r,
                            contexto::Contexto::Relogio::duration prazo) {
  CapturaBiometrica captura;
  {
    ContextoDaCaptura ctx(r, prazo);
    captura = capturarComPrimeiroAdapterDisponivel(partes.adapters, *ctx);
  }

  // No adapter gives 503; an adapter whose capture failed gives 422 and its name.
  if (!captura.adapter) {
    responderJSON(
        w, 503,
        json::Valor::Mapa({{"success", false}, {"message", captura.status.error().Mensagem()}}));
    return;
  }
  const std::string nome = captura.adapter->Nome();
  if (!captura.status) {
    const std::string& mensagem = captura.status.error().Mensagem();
    logger::Warn("falha ao capturar digital via {}: {}", nome, mensagem);
    responderJSON(
        w, 422,
        json::Valor::Mapa({{"success", false}, {"message", mensagem}, {"dispositivo", nome}}));
    return;
  }
  const std::string& modelo = captura.credencial.Template;
  logger::Info("digital capturada via {} ({} bytes de template)", nome, modelo.size());
  responderJSON(
      w, 200,
      json::Valor::Mapa({{"success", true}, {"template_base64", modelo}, {"dispositivo", nome}}));
}

void handlerListarLeitores(const agente::Partes& partes, Resposta& w, const Requisicao&) {
  json::Lista leitores;
  for (const auto& adapter : identificacao::AdaptersBiometricos(partes.adapters)) {
    if (adapter && adapter->Disponivel()) leitores.emplace_back(adapter->Nome());
  }
  responderJSON(w, 200, json::Valor::Mapa({{"success", true}, {"leitores", std::move(leitores)}}));
}

void handlerTestarCaptura(const agente::Partes& partes, Resposta& w, const Requisicao& r,
                          contexto::Contexto::Relogio::duration prazo) {
  CapturaBiometrica captura;
  {
    ContextoDaCaptura ctx(r, prazo);
    captura = capturarComPrimeiroAdapterDisponivel(partes.adapters, *ctx);
  }

  // Empty when no reader was available; the page then leaves out the device in parentheses.
  const std::string nome = captura.adapter ? captura.adapter->Nome() : std::string();
  if (!captura.status) {
    responderJSON(w, 200,
                  json::Valor::Mapa({{"success", false},
                                     {"message", captura.status.error().Mensagem()},
                                     {"dispositivo", nome}}));
    return;
  }
  responderJSON(w, 200,
                json::Valor::Mapa({{"success", true},
                                   {"dispositivo", nome},
                                   {"tamanho_template", tamanho(captura.credencial.Template)}}));
}

}  // namespace zunaro::server
