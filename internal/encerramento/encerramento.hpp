#pragma once
// How a headless agent learns that it must stop: the session ends, the
// service manager or the user asks it to (SIGTERM, SIGINT, SIGHUP on Linux).

namespace zunaro::encerramento {

// Keeps the stop requests from killing the process outright, so they can be
// waited for. Call first thing in main, before any thread starts: threads
// inherit the setting, and a request that reaches another thread would
// otherwise end the process without the last log line.
void BloquearSinais();

// Blocks until a stop request arrives; returns its signal number.
int AguardarPedido();

}  // namespace zunaro::encerramento
