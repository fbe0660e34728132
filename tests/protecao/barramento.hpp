#pragma once
// A private D-Bus session bus with no Secret Service on it, for the tests of
// a keyring that does not answer: libsecret talks to a real bus and finds
// nobody there. The bus address is set in DBUS_SESSION_BUS_ADDRESS while the
// object lives.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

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
    // The bus prints its address on descriptor 3.
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return;
    daemon_.emplace(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + conf.string(),
                                 "--nofork", "--nopidfile", "--print-address=3"},
        apoio::AmbienteSem({}), pasta / "barramento.txt",
        std::vector<std::pair<int, int>>{{tubo[1], 3}});
    ::close(tubo[1]);
    if (daemon_->Erro() == 0) endereco_ = apoio::LerLinha(tubo[0], std::chrono::seconds(30));
    ::close(tubo[0]);
    if (!endereco_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", endereco_.c_str(), 1);
  }
  ~BarramentoSemChaveiro() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_) daemon_->Parar(SIGTERM);
  }
  BarramentoSemChaveiro(const BarramentoSemChaveiro&) = delete;
  BarramentoSemChaveiro& operator=(const BarramentoSemChaveiro&) = delete;

  // False when no dbus-daemon could be started here (the test then skips).
  bool Pronto() const { return !endereco_.empty(); }

 private:
  std::optional<apoio::Processo> daemon_;
  std::string endereco_;
};

}  // namespace zunaro::protecao::teste
