#pragma once
// Cross-origin rules of the terminal page's API.

#include <string_view>

#include "server/http.hpp"

namespace zunaro::server {

// True when `origem` is, byte for byte, one of the configured allowed
// origins. Read from the current configuration at every call.
bool origemPermitida(std::string_view origem);

// Answers every preflight with 204, adds the cross-origin headers for an
// allowed origin, and refuses a request from any other origin with 403
// before `h` runs. Requests without an origin (local tools) pass.
Handler comCORS(Handler h);

}  // namespace zunaro::server
