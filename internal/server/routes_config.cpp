// Handlers of the local pages served by the settings listener.

#include "server/routes.hpp"

namespace zunaro::server {

namespace {

void naoImplementado(Resposta& w) {
  responderErro(w, "não implementado", 501);
}

}  // namespace

void handlerPaginaConfig(Resposta& w, const Requisicao&) {
  naoImplementado(w);
}
void handlerSalvarConfig(Resposta& w, const Requisicao&) {
  naoImplementado(w);
}
void handlerPaginaTestarBiometria(Resposta& w, const Requisicao&) {
  naoImplementado(w);
}
void handlerDiagnosticoBiometria(Resposta& w, const Requisicao&) {
  naoImplementado(w);
}
void handlerTestarCapturaWinBio(Resposta& w, const Requisicao&) {
  naoImplementado(w);
}

}  // namespace zunaro::server
