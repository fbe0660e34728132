#pragma once
// The system's table of TCP connections, read to find who owns the other end
// of a loopback connection (windows/outra_ponta.cpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zunaro::server {

// One row of the owner table (MIB_TCPROW_OWNER_PID) as the system gives it:
// addresses in network byte order, each port in network byte order in the
// low 16 bits of its word.
struct LinhaTCP {
  std::uint32_t enderecoLocal = 0;
  std::uint32_t portaLocal = 0;
  std::uint32_t enderecoRemoto = 0;
  std::uint32_t portaRemota = 0;
  std::uint32_t pid = 0;
};

// The process that owns the peer end of a TCP connection on this machine:
// the row whose local end is `remoto` and whose remote end is `local`, both
// "a.b.c.d:port". Nothing for a missing row, an unreadable end, or a row
// without owner (process id 0: the idle process, or a table that does not
// know).
std::optional<std::uint32_t> pidNaTabelaTCP(std::span<const LinhaTCP> tabela,
                                            std::string_view local, std::string_view remoto);

}  // namespace zunaro::server
