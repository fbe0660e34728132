#pragma once
// Cross-origin rules of the terminal page's API.

#include <string_view>

#include "config/config.hpp"
#include "server/http.hpp"

namespace zunaro::server {

// True when `origem` is, byte for byte, one of the allowed origins of the
// store's current record, read at every call.
bool origemPermitida(config::Armazem& config, std::string_view origem);

// Answers every preflight with 204, adds the cross-origin headers for an
// allowed origin, and refuses a request from any other origin with 403
// before `h` runs. Requests without an origin (local tools) pass. `config`
// must outlive the handler.
Handler comCORS(config::Armazem& config, Handler h);

}  // namespace zunaro::server
