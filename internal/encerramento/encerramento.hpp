#pragma once
// How a headless agent learns that it must stop: the session ends, the
// service manager or the user asks it to (SIGTERM, SIGINT, SIGHUP on Linux;
// on Windows the console's control events and the session-end and close
// messages of a hidden window, see windows/pedidos.hpp).

namespace zunaro::encerramento {

// Keeps the stop requests from killing the process outright, so they can be
// waited for. Call first thing in main, before any thread starts: threads
// inherit the setting, and a request that reaches another thread would
// otherwise end the process without the last log line. On Windows it
// installs the console handler and starts the hidden window's thread; a
// second call does nothing.
void BloquearSinais();

// Blocks until a stop request arrives; returns its signal number (Windows:
// SIGINT for Ctrl+C and Ctrl+Break, SIGTERM for every other request).
int AguardarPedido();

}  // namespace zunaro::encerramento
