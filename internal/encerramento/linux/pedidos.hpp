#pragma once
// The stop requests as a signal set, for Linux code that waits for them in
// a loop of its own (the tray reads them from a signal descriptor) rather
// than through AguardarPedido.

#include <signal.h>

namespace zunaro::encerramento {

sigset_t PedidosDeParada();

}  // namespace zunaro::encerramento
