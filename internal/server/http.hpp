#pragma once
// What a request handler of the agent sees and writes: the transport's
// request and answer (server/transporte/http.hpp) and the JSON answer.

#include <string>

#include "json/json.hpp"
#include "server/transporte/http.hpp"

namespace zunaro::server {

// A JSON answer: Content-Type "application/json; charset=utf-8", the status,
// the compact form of `valor` and one line feed.
void responderJSON(Resposta& w, int status, const json::Valor& valor);
// The same answer from the text responderJSON would write for it.
void responderJSONEscrito(Resposta& w, int status, std::string texto);

}  // namespace zunaro::server
