#pragma once
// Guards of the settings listener. Its pages change the agent's pairing, so
// only the user's own local pages and tools may use it: not a web page of
// another site (through the browser), not another user of the machine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "erro/erro.hpp"
#include "server/http.hpp"

namespace zunaro::server {

// Refuses with 403, before `h` runs: a Host other than 127.0.0.1:<port> or
// localhost:<port> (a foreign name resolved to loopback); a state-changing
// request whose Origin is not the listener's own or whose Sec-Fetch-Site is
// "cross-site"; a connection from another user of the machine (or one whose
// owner cannot be found).
Handler protegerConfig(std::function<std::uint16_t()> porta, Handler h);

// Owner of the peer end of a TCP connection on this machine, from the kernel's
// socket table text (/proc/net/tcp layout): the row whose local address is
// `remoto` and whose remote address is `local`, both "a.b.c.d:port".
std::optional<std::uint32_t> uidNaTabelaTCP(std::string_view tabela, std::string_view local,
                                            std::string_view remoto);

// Platform seam (server_<plataforma>.cpp): whether the process at the other
// end of this loopback connection runs as the same user as the agent.
Resultado<bool> mesmoUsuarioNaOutraPonta(std::string_view local, std::string_view remoto);

}  // namespace zunaro::server
