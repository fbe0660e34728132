#include "apoio/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace zunaro::apoio {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Aguardar(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condicao();
}

namespace {

// What posix_spawnp would run: argv[0] itself when it names a path, else the
// first executable file of that name along this process's PATH.
std::string Procurar(const std::string& nome) {
  if (nome.find('/') != std::string::npos) return nome;
  const char* path = std::getenv("PATH");
  std::string_view resto = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto fim = resto.find(':');
    const std::string_view pasta = resto.substr(0, fim);
    const std::string candidato =
        (pasta.empty() ? std::string(".") : std::string(pasta)) + "/" + nome;
    std::error_code ec;
    if (access(candidato.c_str(), X_OK) == 0 && !fs::is_directory(candidato, ec)) return candidato;
    if (fim == std::string_view::npos) return {};
    resto.remove_prefix(fim + 1);
  }
}

int Status(int s) {
  return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
}

// Between fork and exec only async-signal-safe calls: another thread of the
// test may have held the allocator's lock at the fork.
[[noreturn]] void Filho(pid_t pai, const char* caminho, char* const* args, char* const* env,
                        int entrada, int saida, const std::vector<std::pair<int, int>>& descritores,
                        int aviso) {
  setpgid(0, 0);
  // Ends with the test's thread, however that ends; at once if it already
  // has.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pai) _exit(127);
  sigset_t vazio;
  sigemptyset(&vazio);
  sigprocmask(SIG_SETMASK, &vazio, nullptr);
  dup2(entrada, 0);
  dup2(saida, 1);
  dup2(saida, 2);
  for (const auto& [nosso, dele] : descritores) {
    if (nosso == dele) {
      fcntl(nosso, F_SETFD, 0);
    } else {
      dup2(nosso, dele);
    }
  }
  execve(caminho, args, env);
  const int e = errno;
  (void)!write(aviso, &e, sizeof e);
  _exit(127);
}

// The watcher: a member of the child's group that holds nothing but the
// read end of a pipe whose only writer is the test process. End of file
// means the test process closed it (the object went) or ended, crash and
// SIGKILL included; either way the group goes.
[[noreturn]] void Vigia(pid_t grupo, int leitura) {
  if (leitura > 0) close_range(0, static_cast<unsigned>(leitura) - 1, 0);
  close_range(static_cast<unsigned>(leitura) + 1, ~0U, 0);
  struct sigaction ignorar {};
  ignorar.sa_handler = SIG_IGN;
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(s, &ignorar, nullptr);
  if (setpgid(0, grupo) != 0) _exit(0);
  char c;
  while (read(leitura, &c, 1) < 0 && errno == EINTR) {
  }
  kill(0, SIGKILL);
  _exit(0);
}

}  // namespace

Processo::Processo(std::vector<std::string> argv, const std::vector<std::string>& ambiente,
                   const fs::path& saida, std::vector<std::pair<int, int>> descritores) {
  if (argv.empty()) {
    erro_ = EINVAL;
    return;
  }
  const std::string caminho = Procurar(argv[0]);
  if (caminho.empty()) {
    erro_ = ENOENT;
    return;
  }
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (const auto& v : ambiente) env.push_back(const_cast<char*>(v.c_str()));
  env.push_back(nullptr);

  const int entrada = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int fdSaida = saida.empty()
                          ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                          : open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int aviso[2] = {-1, -1};
  if (entrada < 0 || fdSaida < 0 || pipe2(aviso, O_CLOEXEC) != 0) {
    erro_ = errno;
    for (int fd : {entrada, fdSaida}) {
      if (fd >= 0) close(fd);
    }
    return;
  }
  const pid_t pai = getpid();
  const pid_t pid = fork();
  if (pid == 0)
    Filho(pai, caminho.c_str(), args.data(), env.data(), entrada, fdSaida, descritores, aviso[1]);
  const int erroFork = errno;
  close(aviso[1]);
  close(entrada);
  close(fdSaida);
  if (pid < 0) {
    close(aviso[0]);
    erro_ = erroFork;
    return;
  }
  // Also here, so the group exists before the watcher joins it whichever
  // runs first (after the exec this fails, the child having done it).
  setpgid(pid, pid);
  int e = 0;
  ssize_t n;
  while ((n = read(aviso[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(aviso[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    waitpid(pid, nullptr, 0);
    erro_ = e;
    return;
  }
  pid_ = pid;

  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) return;
  const pid_t vigia = fork();
  if (vigia == 0) Vigia(pid, tubo[0]);
  close(tubo[0]);
  if (vigia < 0) {
    close(tubo[1]);
    return;
  }
  vigia_ = vigia;
  escrita_ = tubo[1];
}

Processo::~Processo() {
  // The watcher keeps the group's number taken while it lives, so this
  // reaches no one else even when the child has been waited for.
  if (pid_ > 0) kill(-pid_, SIGKILL);
  if (pid_ > 0 && !status_) waitpid(pid_, nullptr, 0);
  if (escrita_ >= 0) close(escrita_);
  if (vigia_ > 0) waitpid(vigia_, nullptr, 0);
}

std::optional<int> Processo::Terminou() {
  if (status_ || pid_ <= 0) return status_;
  int s = 0;
  if (waitpid(pid_, &s, WNOHANG) == pid_) status_ = Status(s);
  return status_;
}

std::optional<int> Processo::AguardarFim(std::chrono::milliseconds limite) {
  if (Terminou() || pid_ <= 0) return status_;
  // A pidfd wakes us as the child ends; polling is the fallback.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
          fim - std::chrono::steady_clock::now());
      if (resta.count() <= 0) break;
      const int r = poll(&p, 1, static_cast<int>(std::min<long long>(resta.count(), 1000)));
      if (r > 0 || (r < 0 && errno != EINTR) || Terminou()) break;
    }
    close(fd);
    Terminou();
    return status_;
  }
  Aguardar([&] { return Terminou().has_value(); }, limite);
  return status_;
}

void Processo::Sinal(int sinal) {
  // kill(-1, ...) would reach every process of the user.
  if (pid_ > 0 && !status_) kill(pid_, sinal);
}

std::optional<int> Processo::Parar(int sinal, std::chrono::milliseconds limite) {
  if (!Vivo()) return status_;
  kill(pid_, sinal);
  if (!AguardarFim(limite)) {
    kill(pid_, SIGKILL);
    int s = 0;
    if (waitpid(pid_, &s, 0) == pid_) status_ = Status(s);
  }
  return status_;
}

std::string LerLinha(int fd, std::chrono::milliseconds limite) {
  std::string texto;
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (texto.find('\n') == std::string::npos && std::chrono::steady_clock::now() < fim) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    texto.append(buf, static_cast<size_t>(n));
  }
  const auto quebra = texto.find('\n');
  return quebra == std::string::npos ? std::string() : texto.substr(0, quebra);
}

std::vector<int> Filhos(int pid, std::string_view programa, std::string_view primeiro) {
  std::vector<int> pids;
  std::error_code ec;
  const fs::path tarefas = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : fs::directory_iterator(tarefas, ec)) {
    std::ifstream filhos(t.path() / "children");
    for (int f; filhos >> f;) {
      std::ifstream in("/proc/" + std::to_string(f) + "/cmdline", std::ios::binary);
      std::string prog, arg;
      std::getline(in, prog, '\0');
      std::getline(in, arg, '\0');
      if (prog.ends_with(programa) && arg == primeiro) pids.push_back(f);
    }
  }
  return pids;
}

}  // namespace zunaro::apoio
