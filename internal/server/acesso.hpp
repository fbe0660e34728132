#pragma once
// Guards of the settings listener. Its pages change the agent's pairing, so
// only the user's own local pages and tools may use it: not a web page of
// another site (through the browser), not another user of the machine.

#include <cstdint>
#include <functional>
#include <string_view>

#include "erro/erro.hpp"
#include "server/http.hpp"

namespace zunaro::server {

// Whether the process at the other end of a loopback connection (its local
// and remote ends as "a.b.c.d:port") runs as the same user as the agent; an
// error when its owner cannot be found.
using MesmoUsuario =
    std::function<Resultado<bool>(std::string_view local, std::string_view remoto)>;

// The platform's answer (linux/outra_ponta.cpp, windows/outra_ponta.cpp),
// from the system's table of TCP connections.
Resultado<bool> mesmoUsuarioNaOutraPonta(std::string_view local, std::string_view remoto);

// Whether the system's table of TCP connections names owners at all, told
// by a loopback connection of this process to itself: false only where the
// table shows that connection with no owner (Wine keeps none), and there
// mesmoUsuarioNaOutraPonta refuses every connection. Any other failure
// answers true, so that the check stays on.
bool TabelaNomeiaDonos();

// Refuses with 403, before `h` runs: a Host other than 127.0.0.1:<port> or
// localhost:<port> (a foreign name resolved to loopback); a state-changing
// request whose Origin is not the listener's own or whose Sec-Fetch-Site is
// "cross-site"; a connection from another user of the machine (or one whose
// owner cannot be found).
Handler protegerConfig(std::function<std::uint16_t()> porta, Handler h,
                       MesmoUsuario mesmoUsuario = mesmoUsuarioNaOutraPonta);

}  // namespace zunaro::server
