// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <mutex>

#include "apoio/soquete.hpp"

namespace zunaro::apoio {

namespace {

// Winsock refuses socket calls until it is started, so Conectar and Escutar, which create the
// sockets here, both call this first. call_once makes threads that arrive together wait for the
// one start.
void iniciarWinsock() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    WSADATA dados;
    WSAStartup(MAKEWORD(2, 2), &dados);
  });
}

// SOCKET is unsigned and Soquete signed, both as wide as a pointer, so a handle survives the trip
// both ways.
SOCKET nativo(Soquete s) {
  return static_cast<SOCKET>(s);
}

void prazo(SOCKET s, int opcao, int ms) {
  // Windows takes these timeouts as a DWORD of milliseconds, not a timeval; 0 means no limit.
  DWORD v = static_cast<DWORD>(ms);
  ::setsockopt(s, SOL_SOCKET, opcao, reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

Soquete Conectar(const char* ip, std::uint16_t porta, int prazoMs) {
  iniciarWinsock();
  const bool v6 = std::strchr(ip, ':') != nullptr;
  SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // SOCKET is unsigned, so a test for a negative value would never be true.
  if (s == INVALID_SOCKET) return kSemSoquete;
  prazo(s, SO_RCVTIMEO, prazoMs);
  prazo(s, SO_SNDTIMEO, prazoMs);
  int r;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(porta);
    ::inet_pton(AF_INET6, ip, &a.sin6_addr);
    r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0) {
    ::closesocket(s);
    return kSemSoquete;
  }
  return static_cast<Soquete>(s);
}

Soquete Escutar(std::uint16_t porta, bool reusar) {
  iniciarWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kSemSoquete;
  const BOOL sim = TRUE;
  // On Windows this option lets bind take a port that another socket is listening on, which Linux
  // still refuses.
  if (reusar) {
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&sim), sizeof sim);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) {
    ::closesocket(s);
    return kSemSoquete;
  }
  return static_cast<Soquete>(s);
}

// Gives the port the system picked after Escutar(0), or 0 when it cannot be read.
std::uint16_t PortaLocal(Soquete s) {
  sockaddr_in a{};
  int n = sizeof a;
  if (::getsockname(nativo(s), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

void Fechar(Soquete s) {
  if (s != kSemSoquete) ::closesocket(nativo(s));
}

void PrazoDeLeitura(Soquete s, int ms) {
  prazo(nativo(s), SO_RCVTIMEO, ms);
}

long Enviar(Soquete s, const char* dados, std::size_t n) {
  // Winsock counts in int, so n must stay below 2^31.
  return ::send(nativo(s), dados, static_cast<int>(n), 0);
}

long Receber(Soquete s, char* dados, std::size_t n) {
  return ::recv(nativo(s), dados, static_cast<int>(n), 0);
}

void Desligar(Soquete s) {
  ::shutdown(nativo(s), SD_BOTH);
}

int AguardarLeitura(Soquete s, int ms) {
  WSAPOLLFD pf{nativo(s), POLLRDNORM, 0};
  // Hang-up and error are reported without being requested, so they also end the wait with a
  // positive result.
  return ::WSAPoll(&pf, 1, ms);
}

bool PrazoEsgotou() {
  // Winsock keeps its last error per thread, apart from errno, and a later call may replace it, so
  // this has to follow the failed Receber directly.
  return WSAGetLastError() == WSAETIMEDOUT;
}

int ParaOpenSSL(Soquete s) {
  // OpenSSL keeps a Windows socket in an int; handles stay far below 2^31.
  return static_cast<int>(s);
}

}  // namespace zunaro::apoio
