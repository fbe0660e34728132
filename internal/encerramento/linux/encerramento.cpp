#include <signal.h>

#include <cerrno>

#include "encerramento/encerramento.hpp"
#include "encerramento/linux/pedidos.hpp"

namespace zunaro::encerramento {

sigset_t PedidosDeParada() {
  sigset_t conjunto;
  sigemptyset(&conjunto);
  sigaddset(&conjunto, SIGTERM);
  sigaddset(&conjunto, SIGINT);
  sigaddset(&conjunto, SIGHUP);
  return conjunto;
}

void BloquearSinais() {
  sigset_t conjunto = PedidosDeParada();
  pthread_sigmask(SIG_BLOCK, &conjunto, nullptr);
}

int AguardarPedido() {
  sigset_t conjunto = PedidosDeParada();
  for (;;) {
    int sinal = 0;
    int erro = sigwait(&conjunto, &sinal);
    if (erro == 0) return sinal;
    // Only a bad set fails for good; nothing could ever arrive then.
    if (erro != EINTR) return 0;
  }
}

}  // namespace zunaro::encerramento
