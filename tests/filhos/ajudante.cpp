// Stands in for a test process that started children and then dies without
// running its destructors. Through apoio::Processo it starts a shell that
// leaves a grandchild in the background and becomes a long sleep itself;
// with --fugitivo also a process that leaves for a session of its own
// holding our stdout, as a daemon started by a helper script does. Prints
// "eu filho neto [fugitivo]" (pids) and then waits to be killed
// ("esperar") or aborts ("abortar").

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

int main(int argc, char** argv) {
  namespace apoio = zunaro::apoio;
  const std::string_view modo = argc > 1 ? argv[1] : "esperar";
  const bool fugitivo = argc > 2 && std::string_view(argv[2]) == "--fugitivo";

  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return 2;
  apoio::Processo filho({"sh", "-c", "sleep 300 & echo $!; exec sleep 300"}, apoio::AmbienteSem({}),
                        {}, {{canal[1], 1}});
  close(canal[1]);
  const std::string neto = apoio::LerLinha(canal[0], std::chrono::seconds(30));
  if (filho.Erro() != 0 || neto.empty()) return 3;
  std::string linha = std::to_string(getpid()) + " " + std::to_string(filho.Pid()) + " " + neto;
  if (fugitivo) {
    // Named only once it has left for its own session (the pipe closes at
    // its exec): a stand-in that aborts at once must not end it while it is
    // still in our group, where the guard ends it without naming it.
    int saiu[2];
    if (pipe2(saiu, O_CLOEXEC) != 0) return 4;
    const pid_t f = fork();
    if (f == 0) {
      setsid();
      execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(saiu[1]);
    if (f < 0) return 4;
    char c;
    while (read(saiu[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(saiu[0]);
    linha += " " + std::to_string(f);
  }
  linha += "\n";
  if (write(1, linha.data(), linha.size()) != static_cast<ssize_t>(linha.size())) return 5;
  if (modo == "abortar") {
    const rlimit semCore{0, 0};
    setrlimit(RLIMIT_CORE, &semCore);
    std::abort();
  }
  for (;;) pause();
}
