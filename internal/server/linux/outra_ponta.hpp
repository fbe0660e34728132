#pragma once
// The kernel's socket table, read to find who owns the other end of a
// loopback connection (linux/outra_ponta.cpp).

#include <cstdint>
#include <optional>
#include <string_view>

namespace zunaro::server {

// Owner of the peer end of a TCP connection on this machine, from the text of
// /proc/net/tcp: the row whose local address is `remoto` and whose remote
// address is `local`, both "a.b.c.d:port".
std::optional<std::uint32_t> uidNaTabelaTCP(std::string_view tabela, std::string_view local,
                                            std::string_view remoto);

}  // namespace zunaro::server
