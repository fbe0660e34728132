#pragma once
// A login manager that can be told to announce a shutdown: a private message
// bus (dbus-daemon) on which this fake owns the login manager's name,
// answers the delay-lock request with one end of a pipe and keeps the other,
// so the test can see when the lock is let go.

#include <memory>
#include <string>
#include <vector>

namespace zunaro::tray::teste {

class LogindFalso {
 public:
  // Null when dbus-daemon is missing or the bus does not come up.
  static std::unique_ptr<LogindFalso> Iniciar();
  ~LogindFalso();
  LogindFalso(const LogindFalso&) = delete;
  LogindFalso& operator=(const LogindFalso&) = delete;

  const std::string& Endereco() const { return endereco_; }

  // The arguments of each lock request received (what, who, why, mode).
  std::vector<std::vector<std::string>> Pedidos() const;
  // Whether every lock handed out has been let go (its holder closed it or
  // ended); false while one is held or none was ever handed out.
  bool TravasLiberadas() const;

  // Broadcasts PrepareForShutdown(comecando) as the login manager.
  void Anunciar(bool comecando);
  // The same signal sent by another peer on the bus, which must be ignored.
  void AnunciarComoOutro();

  struct Interno;

 private:
  LogindFalso() = default;
  std::string endereco_;
  std::unique_ptr<Interno> i_;
};

}  // namespace zunaro::tray::teste
