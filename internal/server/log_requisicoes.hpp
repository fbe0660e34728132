#pragma once
// The request log that wraps each listener's whole router.

#include <chrono>
#include <string>
#include <string_view>

#include "server/http.hpp"

namespace zunaro::server {

// One INFO line per request: method, decoded path and the time the wrapped
// handler took.
Handler logRequisicoes(Handler h);

// "%s %s -> %s" of the request log.
std::string linhaDeLog(std::string_view metodo, std::string_view caminho,
                       std::chrono::nanoseconds duracao);

}  // namespace zunaro::server
