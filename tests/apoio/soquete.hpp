#pragma once
// Blocking TCP sockets for the tests that speak to the listeners byte by
// byte, one implementation per platform (linux/soquete.cpp,
// windows/soquete.cpp). No GoogleTest here.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zunaro::apoio {

// The platform's socket (a descriptor, or a Winsock SOCKET).
using Soquete = std::intptr_t;
inline constexpr Soquete kSemSoquete = -1;

// Connected to ip:porta ("127.0.0.1", "::1"), reads and writes timing out
// after `prazoMs`; kSemSoquete when it fails.
Soquete Conectar(const char* ip, std::uint16_t porta, int prazoMs = 30000);
// Listening on 127.0.0.1:porta (0: the system picks); kSemSoquete when it
// fails. `reusar` sets SO_REUSEADDR first, as a program that wants to share
// a port in use would.
Soquete Escutar(std::uint16_t porta = 0, bool reusar = false);
std::uint16_t PortaLocal(Soquete s);
void Fechar(Soquete s);
// Reads time out after `ms` from now on.
void PrazoDeLeitura(Soquete s, int ms);
// As send/recv: bytes moved, 0 at the peer's end, negative on error.
long Enviar(Soquete s, const char* dados, std::size_t n);
long Receber(Soquete s, char* dados, std::size_t n);
// Shuts both directions down at once (a dropped link, as the peer sees it).
void Desligar(Soquete s);
// Waits until there is something to read (or the end): > 0 then, 0 when
// `ms` passed first, < 0 on error.
int AguardarLeitura(Soquete s, int ms);
// Whether the last failed Receber on this thread ran out of time.
bool PrazoEsgotou();
// The descriptor OpenSSL's SSL_set_fd takes.
int ParaOpenSSL(Soquete s);

}  // namespace zunaro::apoio
