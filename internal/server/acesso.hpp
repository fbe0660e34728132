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
// localhost:<port> (a foreign name resolved to loopback); a request of any
// method that the browser marks as coming from another site (Sec-Fetch-Site
// "cross-site" or "same-site"; the user's own navigation says "none", the
// pages' own requests "same-origin", and tools send nothing); a
// state-changing request whose Origin is not the listener's own; a
// connection from another user of the machine (or one whose owner cannot be
// found). Every answer, refusals included, then gets cabecalhosDeProtecao.
Handler protegerConfig(std::function<std::uint16_t()> porta, Handler h,
                       MesmoUsuario mesmoUsuario = mesmoUsuarioNaOutraPonta);

// What no answer of the settings listener may lack: "X-Frame-Options: DENY",
// and the policy kPoliticaPadrao unless the handler set a page's own (see
// politicaDaPagina, handlers_paginas.hpp), which forbids framing too.
inline constexpr std::string_view kPoliticaPadrao =
    "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
void cabecalhosDeProtecao(Resposta& w);

}  // namespace zunaro::server
