/*
 * Carries the tests' TCP traffic over plain POSIX descriptors, held in the wider Soquete type and
 * cast back to int for the system calls. Conectar and Escutar return either an open descriptor,
 * which the caller then owns and passes to Fechar, or kSemSoquete with nothing left open. Later
 * failures show in return values and errno, so PrazoEsgotou has to be asked right after the
 * Receber that failed, before another call changes errno.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "apoio/soquete.hpp"

namespace zunaro::apoio {

namespace {

void prazo(int fd, int opcao, int ms) {
  // Splits the milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. Zero
  // turns the timeout off, so the socket then blocks without limit.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, opcao, &tv, sizeof tv);
}

}  // namespace

Soquete Conectar(const char* ip, std::uint16_t porta, int prazoMs) {
  // OpenSSL writes through write(2): a client whose server has reset the
  // connection (one refused at accept) would die of SIGPIPE sending its
  // alert, instead of seeing the error. Windows has no such signal.
  static const bool semSigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)semSigpipe;
  const bool v6 = std::strchr(ip, ':') != nullptr;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSemSoquete;
  prazo(fd, SO_RCVTIMEO, prazoMs);
  // Set before connecting, because on Linux the send timeout also bounds connect.
  prazo(fd, SO_SNDTIMEO, prazoMs);
  int r;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(porta);
    ::inet_pton(AF_INET6, ip, &a.sin6_addr);
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0) {
    ::close(fd);
    return kSemSoquete;
  }
  return fd;
}

Soquete Escutar(std::uint16_t porta, bool reusar) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSemSoquete;
  const int sim = 1;
  if (reusar) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return kSemSoquete;
  }
  return fd;
}

// After Escutar(0) the number exists only in the kernel, so it is asked for there; 0 means the
// question failed.
std::uint16_t PortaLocal(Soquete s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

void Fechar(Soquete s) {
  if (s != kSemSoquete) ::close(static_cast<int>(s));
}

void PrazoDeLeitura(Soquete s, int ms) {
  prazo(static_cast<int>(s), SO_RCVTIMEO, ms);
}

long Enviar(Soquete s, const char* dados, std::size_t n) {
  // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE, even in a process where
  // Conectar has not run and SIGPIPE still kills.
  return ::send(static_cast<int>(s), dados, n, MSG_NOSIGNAL);
}

long Receber(Soquete s, char* dados, std::size_t n) {
  return ::recv(static_cast<int>(s), dados, n, 0);
}

void Desligar(Soquete s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

int AguardarLeitura(Soquete s, int ms) {
  pollfd pf{static_cast<int>(s), POLLIN, 0};
  // poll reports hang-up and error without being asked, so those also end the wait with a positive
  // result.
  return ::poll(&pf, 1, ms);
}

bool PrazoEsgotou() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

int ParaOpenSSL(Soquete s) {
  return static_cast<int>(s);
}

}  // namespace zunaro::apoio
