#pragma once
// The request handlers of both listeners and the two route tables.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/http.hpp"
#include "server/transporte/roteador.hpp"

namespace zunaro::server {

// Terminal page API.
void handlerStatus(Resposta& w, const Requisicao& r);
void handlerMarcar(Resposta& w, const Requisicao& r);

// Extra routes (pattern, handler) appended to a table; tests use them.
using RotasExtras = std::vector<std::pair<std::string, Handler>>;

// The HTTPS table: every route behind comCORS.
void registrarRotasAPI(Roteador& r, const RotasExtras& extras = {});
// The settings listener's table.
void registrarRotasConfig(Roteador& r, const RotasExtras& extras = {});

// Synchronization passes started by accepted punches that are still running.
std::size_t sincronizacoesEmAndamento();

}  // namespace zunaro::server
