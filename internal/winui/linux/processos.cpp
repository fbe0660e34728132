#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "winui/linux/filhos.hpp"
#include "winui/processos.hpp"

extern char** environ;

namespace zunaro::winui {

Resultado<int> iniciarFilho(const std::vector<std::string>& argv, bool procurar, int entrada) {
  if (argv.empty()) return Falha("nenhum programa para iniciar");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t atributos;
  posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_init(&atributos);
  if (entrada >= 0) posix_spawn_file_actions_adddup2(&acoes, entrada, 0);
  posix_spawn_file_actions_addclosefrom_np(&acoes, 3);

  sigset_t vazio, padrao;
  sigemptyset(&vazio);
  sigemptyset(&padrao);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&padrao, s);
  }
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setsigdefault(&atributos, &padrao);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int r = procurar ? posix_spawnp(&pid, args[0], &acoes, &atributos, args.data(), environ)
                   : posix_spawn(&pid, args[0], &acoes, &atributos, args.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  if (r != 0) return Falha(Erro::DoErrno(r, "iniciar " + argv[0]));
  return static_cast<int>(pid);
}

int aguardarFilho(int pid) {
  int estado = 0;
  for (;;) {
    pid_t r = waitpid(pid, &estado, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos) {
  std::vector<std::string> argv{programa};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  auto pid = iniciarFilho(argv, true, -1);
  if (!pid) return Falha(pid.error());
  // Reaped off the caller's thread: xdg-open returns quickly, a file manager
  // may live for as long as the session. Detached for that reason: the child
  // belongs to the user, not to the agent, and may outlive it; the reaper
  // owns nothing but the pid, and the process end takes it.
  try {
    std::thread([p = *pid] { aguardarFilho(p); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the agent ends; the
    // launch itself succeeded.
  }
  return {};
}

}  // namespace zunaro::winui
