#pragma once
// A private D-Bus session bus with no Secret Service on it, for the tests of
// a keyring that does not answer: libsecret talks to a real bus and finds
// nobody there. The bus address is set in DBUS_SESSION_BUS_ADDRESS while the
// object lives.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zunaro::protecao::teste {

class BarramentoSemChaveiro {
 public:
  // `pasta` holds the bus's config and socket; it must outlive the object.
  explicit BarramentoSemChaveiro(const std::filesystem::path& pasta) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    const std::filesystem::path conf = pasta / "barramento.conf";
    std::ofstream(conf)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
           "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:dir="
        << pasta.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
           "user=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow "
           "own=\"*\"/></policy></busconfig>\n";
    int tubo[2];
    if (::pipe(tubo) != 0) return;
    daemon_ = ::fork();
    if (daemon_ < 0) return;
    if (daemon_ == 0) {
      ::close(tubo[0]);
      if (int nulo = ::open("/dev/null", O_WRONLY); nulo >= 0) ::dup2(nulo, 2);
      const std::string conf_arg = "--config-file=" + conf.string();
      const std::string fd_arg = "--print-address=" + std::to_string(tubo[1]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", conf_arg.c_str(), "--nofork", fd_arg.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(tubo[1]);
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') endereco_ += c;
    ::close(tubo[0]);
    if (!endereco_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", endereco_.c_str(), 1);
  }
  ~BarramentoSemChaveiro() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  BarramentoSemChaveiro(const BarramentoSemChaveiro&) = delete;
  BarramentoSemChaveiro& operator=(const BarramentoSemChaveiro&) = delete;

  // False when no dbus-daemon could be started here (the test then skips).
  bool Pronto() const { return !endereco_.empty(); }

 private:
  pid_t daemon_ = -1;
  std::string endereco_;
};

}  // namespace zunaro::protecao::teste
