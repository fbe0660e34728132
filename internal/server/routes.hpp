#pragma once
// The request handlers of both listeners and the two route tables. Every
// handler takes the agent's parts (see agente/partes.hpp), which the tables
// hand it; the parts must outlive the tables.

#include <string>
#include <utility>
#include <vector>

#include "agente/partes.hpp"
#include "server/http.hpp"
#include "server/transporte/roteador.hpp"

namespace zunaro::server {

// Terminal page API.
void handlerStatus(const agente::Partes& partes, Resposta& w, const Requisicao& r);
void handlerMarcar(const agente::Partes& partes, Resposta& w, const Requisicao& r);

// Extra routes (pattern, handler) appended to a table; tests use them.
using RotasExtras = std::vector<std::pair<std::string, Handler>>;

// The HTTPS table: every route behind comCORS.
void registrarRotasAPI(Roteador& r, const agente::Partes& partes, const RotasExtras& extras = {});
// The settings listener's table.
void registrarRotasConfig(Roteador& r, const agente::Partes& partes,
                          const RotasExtras& extras = {});

}  // namespace zunaro::server
