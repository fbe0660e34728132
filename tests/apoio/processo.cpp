#include "apoio/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

int Status(int s) {
  return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
}

// The watcher: a shell in the child's process group whose stdin is the read
// end of a pipe that only the test process writes to, and which holds no
// other descriptor. End of file means the test process closed it (the
// object went) or ended, crash and SIGKILL included; either way the group
// goes, the watcher with it. Stop requests aimed at the group leave it be.
constexpr const char* kVigia = "trap '' HUP INT QUIT TERM; read linha; kill -s KILL 0";

}  // namespace

Processo::Processo(std::vector<std::string> argv, const std::vector<std::string>& ambiente,
                   const fs::path& saida, std::vector<std::pair<int, int>> descritores) {
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (const auto& v : ambiente) env.push_back(const_cast<char*>(v.c_str()));
  env.push_back(nullptr);
  // posix_spawn, not fork: copying the page tables of a big sanitized test
  // stalls every other thread of it (a GTK loop, say) for the while.
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  if (saida.empty()) {
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  for (const auto& [nosso, dele] : descritores) {
    posix_spawn_file_actions_adddup2(&acoes, nosso, dele);
  }
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vazio;
  sigemptyset(&vazio);
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setpgroup(&atributos, 0);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  erro_ = posix_spawnp(&pid, args[0], &acoes, &atributos, args.data(), env.data());
  posix_spawnattr_destroy(&atributos);
  posix_spawn_file_actions_destroy(&acoes);
  if (erro_ != 0) return;
  pid_ = pid;

  // No watcher, no guarantee: then no child either.
  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) {
    erro_ = errno;
  } else {
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, tubo[0], 0);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    posix_spawnattr_init(&atributos);
    posix_spawnattr_setsigmask(&atributos, &vazio);
    posix_spawnattr_setpgroup(&atributos, pid);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string sh = "sh", c = "-c", vigia = kVigia;
    char* argsVigia[] = {sh.data(), c.data(), vigia.data(), nullptr};
    char* envVigia[] = {nullptr};
    pid_t v = -1;
    erro_ = posix_spawn(&v, "/bin/sh", &acoes, &atributos, argsVigia, envVigia);
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    close(tubo[0]);
    if (erro_ == 0) {
      vigia_ = v;
      escrita_ = tubo[1];
      return;
    }
    close(tubo[1]);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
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
