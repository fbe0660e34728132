#pragma once
// Child processes for tests and benches that run real programs (the built
// agent, Xvfb, trayer, dbus-daemon). No GoogleTest here: the memory bench
// compiles this file too.
//
//   apoio::Processo xvfb({"Xvfb", ...}, ambiente, raiz / "xvfb.txt");
//   if (xvfb.Erro() != 0) ...            // errno of the start
//   auto fim = agente.AguardarFim();     // exit status, or 128 + signal
//
// The child gets exactly `ambiente`, stdin from /dev/null, stdout and stderr
// in `saida` (created or truncated, 0600; an empty path sends them to
// /dev/null, never to the test runner's pipe, which a child that outlived
// the test would keep open), and an empty signal mask: the test runner may
// block stop signals, and a child that inherited that would ignore SIGTERM.
//
// It leads a process group of its own, and nothing of that group outlives
// the test: the object going kills the whole group (whatever the child
// started in it too, even after the child itself ended), and a small
// watcher process in the group kills the group as soon as the test process
// is gone without running destructors (a crash, an abort, SIGKILL). That
// is the parent-death signal's job done for the whole group, and tied to
// the test process rather than to the thread that made the object. What
// leaves the group on purpose (setsid daemons) is the business of the guard
// ctest runs every test under (tests/guarda).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zunaro::apoio {

// Generous: the sanitizer build on a loaded machine starts slowly.
inline constexpr std::chrono::seconds kLimitePadrao{120};

// Polls `condicao` every 100 ms until it holds or `limite` passes; its last
// answer.
bool Aguardar(const std::function<bool()>& condicao,
              std::chrono::milliseconds limite = kLimitePadrao);

class Processo {
 public:
  // argv[0] is looked up in PATH. Each pair of `descritores` is {ours,
  // the child's}: ours dup'ed onto that number (the same number just lets
  // the child inherit it).
  Processo(std::vector<std::string> argv, const std::vector<std::string>& ambiente,
           const std::filesystem::path& saida, std::vector<std::pair<int, int>> descritores = {});
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // posix_spawn's error number (or the watcher's: no child runs without
  // one); 0 when the child started.
  int Erro() const { return erro_; }
  // -1 when the child did not start.
  int Pid() const { return pid_; }
  // Exit status, or 128 + signal; nothing while it still runs (or never ran).
  std::optional<int> Terminou();
  bool Vivo() { return pid_ > 0 && !Terminou(); }
  std::optional<int> AguardarFim(std::chrono::milliseconds limite = kLimitePadrao);
  // Only to a child that has not been waited for, so never to a reused pid.
  void Sinal(int sinal);
  // `sinal`, then SIGKILL if it is still running after `limite`; the status.
  std::optional<int> Parar(int sinal, std::chrono::milliseconds limite = std::chrono::seconds(20));

 private:
  int pid_ = -1;
  int erro_ = 0;
  std::optional<int> status_;
  int vigia_ = -1;    // the watcher's pid
  int escrita_ = -1;  // the watcher's pipe: closing it (or dying) sets it off
};

// The first line written on descriptor `fd` (without its line break), read
// until `limite`, end of file or the break; empty when no whole line came.
// For programs that announce where they listen (Xvfb -displayfd,
// dbus-daemon --print-address).
std::string LerLinha(int fd, std::chrono::milliseconds limite);

// Child processes of `pid` (started by any of its threads) whose program
// path ends with `programa` and whose first argument is `primeiro`. Read
// from /proc, which is current even where a window's pid property lags.
std::vector<int> Filhos(int pid, std::string_view programa, std::string_view primeiro);

}  // namespace zunaro::apoio
