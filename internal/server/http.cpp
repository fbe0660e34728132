/*
 * Both ways of answering JSON end in the same function, so a value serialised here and a text
 * written beforehand get identical headers and status handling.
 */
#include "server/http.hpp"

#include <utility>

namespace zunaro::server {

void responderJSON(Resposta& w, int status, const json::Valor& valor) {
  std::string texto = json::Escrever(valor, json::Forma::Compacta);
  texto += '\n';
  responderJSONEscrito(w, status, std::move(texto));
}

void responderJSONEscrito(Resposta& w, int status, std::string texto) {
  w.cabecalhos.Definir("Content-Type", "application/json; charset=utf-8");
  w.status = status;
  w.corpo = std::move(texto);
}

}  // namespace zunaro::server
