// Runs one test (its command line follows) and, once the test has ended,
// however it ended (passed, failed, crashed, killed), ends every process it
// left behind before passing its status on:
//
//   zunaro_guarda ./fila_test --gtest_filter=...
//
// ctest reads a test's output until every holder of the pipe has closed it,
// so one leftover child (a dbus-daemon, an X server, a web engine helper)
// that inherited it would hold the run until its timeout. The fixtures end
// their own children; this catches what escapes them: daemons that left the
// process group (setsid), children of children whose parent died, whatever
// a command run through a shell started. As a child subreaper, every orphan
// of the test's tree comes back here instead of to init.
//
// Leftovers are named on stderr (a fixture to mend), get SIGTERM so an X
// server can remove its lock, and SIGKILL two seconds later.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t teste = 0;

// A stop request for the guard is one for the test, which then ends as it
// would without us.
void Repassar(int sinal) {
  if (teste > 0) kill(teste, sinal);
}

// Our children as /proc lists them (parent pid, the fourth field of stat,
// after the command name in parentheses, which may hold anything).
std::vector<pid_t> Filhos() {
  std::vector<pid_t> pids;
  const pid_t eu = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (const dirent* e = readdir(proc)) {
    char* fim = nullptr;
    const long pid = std::strtol(e->d_name, &fim, 10);
    if (pid <= 0 || *fim != '\0') continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string linha;
    std::getline(stat, linha);
    const auto fecha = linha.rfind(')');
    if (fecha == std::string::npos) continue;
    char estado = 0;
    long pai = 0;
    if (std::sscanf(linha.c_str() + fecha + 1, " %c %ld", &estado, &pai) == 2 && pai == eu) {
      pids.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return pids;
}

std::string LinhaDeComando(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string texto;
  std::getline(in, texto, '\n');
  for (char& c : texto) {
    if (c == '\0') c = ' ';
  }
  if (texto.size() > 200) texto = texto.substr(0, 200) + "...";
  return texto;
}

void Recolher() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void EncerrarSobras() {
  Recolher();
  auto sobras = Filhos();
  if (sobras.empty()) return;
  std::fprintf(stderr, "zunaro_guarda: o teste deixou %zu processo(s); encerrando:\n",
               sobras.size());
  for (pid_t p : sobras) std::fprintf(stderr, "  %d %s\n", p, LinhaDeComando(p).c_str());
  std::fflush(stderr);
  // Killing one hands us its children; the loop ends when nothing is left.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::set<pid_t> avisados;
  for (; !sobras.empty(); sobras = Filhos()) {
    const bool tarde = std::chrono::steady_clock::now() >= limite;
    for (pid_t p : sobras) {
      if (tarde) {
        kill(p, SIGKILL);
      } else if (avisados.insert(p).second) {
        kill(p, SIGTERM);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Recolher();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: zunaro_guarda programa [argumentos...]\n");
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "zunaro_guarda: PR_SET_CHILD_SUBREAPER: %s\n", std::strerror(errno));
  }
  struct sigaction repassar {};
  repassar.sa_handler = Repassar;
  sigemptyset(&repassar.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(s, &repassar, nullptr);

  pid_t pid = -1;
  if (const int r = posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ); r != 0) {
    std::fprintf(stderr, "zunaro_guarda: %s: %s\n", argv[1], std::strerror(r));
    return 127;
  }
  teste = pid;
  int status = 0;
  for (;;) {
    int s = 0;
    const pid_t p = waitpid(-1, &s, 0);
    if (p == pid) {
      status = s;
      break;
    }
    if (p < 0 && errno != EINTR) {  // cannot happen while the test is ours
      status = W_EXITCODE(1, 0);
      break;
    }
  }
  teste = 0;
  EncerrarSobras();

  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The same death for ctest to report (no core of ours: the test's own
  // crash is what matters).
  const int sinal = WTERMSIG(status);
  rlimit semCore{0, 0};
  setrlimit(RLIMIT_CORE, &semCore);
  signal(sinal, SIG_DFL);
  sigset_t so;
  sigemptyset(&so);
  sigaddset(&so, sinal);
  sigprocmask(SIG_UNBLOCK, &so, nullptr);
  raise(sinal);
  return 128 + sinal;
}
