#pragma once
// The kernel's socket table, read to find who owns the other end of a
// loopback connection (linux/outra_ponta.cpp).

#include <cstdint>
#include <optional>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::server {

// The owner of the peer end of a TCP connection on this machine (`local` and
// `remoto` as "a.b.c.d:port", seen from our end), as the kernel's sock_diag
// names it: nothing when there is no such connection, an error when the
// kernel does not answer (no sock_diag for TCP).
Resultado<std::optional<std::uint32_t>> uidPorSockDiag(std::string_view local,
                                                       std::string_view remoto);

// The same from the text of /proc/net/tcp.
Resultado<std::optional<std::uint32_t>> uidPorProcNetTcp(std::string_view local,
                                                         std::string_view remoto);

// Owner of the peer end of a TCP connection on this machine, from the text of
// /proc/net/tcp: the row whose local address is `remoto` and whose remote
// address is `local`, both "a.b.c.d:port".
std::optional<std::uint32_t> uidNaTabelaTCP(std::string_view tabela, std::string_view local,
                                            std::string_view remoto);

}  // namespace zunaro::server
