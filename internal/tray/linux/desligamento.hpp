#pragma once
// The machine going down ends the tray the way the session's stop signals
// do. The service manager sends SIGTERM later anyway, but by then it is
// already killing what it must; a delay lock taken from the login manager
// lets the agent stop its listeners and write its last log line first.

#include <functional>
#include <memory>
#include <string>

namespace zunaro::tray {

class AvisoDesligamento {
 public:
  virtual ~AvisoDesligamento() = default;
};

// Starts watching on the calling thread's default GLib main context and
// never blocks it: the bus is reached asynchronously. `aoDesligar` runs on
// that loop, once, when the login manager announces the shutdown; only the
// login manager itself is listened to. The delay lock is held until the
// returned object is destroyed. `endereco` is the bus to use, the system bus
// when empty. Without a bus or a login manager nothing happens.
std::unique_ptr<AvisoDesligamento> VigiarDesligamento(std::function<void()> aoDesligar,
                                                      std::string endereco = {});

}  // namespace zunaro::tray
