#include "server/http.hpp"

namespace zunaro::server {

void responderJSON(Resposta& w, int status, const json::Valor& valor) {
  w.cabecalhos.Definir("Content-Type", "application/json; charset=utf-8");
  w.status = status;
  w.corpo = json::Escrever(valor, json::Forma::Compacta);
  w.corpo += '\n';
}

}  // namespace zunaro::server
