#include "tela.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

extern char** environ;

namespace zunaro::winui::teste {

namespace {

int spawn(const std::vector<std::string>& argv, int saida, int descarte) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  if (saida >= 0) posix_spawn_file_actions_adddup2(&acoes, saida, 1);
  if (descarte >= 0) posix_spawn_file_actions_adddup2(&acoes, descarte, 2);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, args[0], &acoes, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  return r == 0 ? pid : -1;
}

}  // namespace

std::optional<Tela> Tela::Iniciar() {
  int canal[2];
  if (pipe(canal) != 0) return std::nullopt;
  // -displayfd: the server picks a free display and writes its number.
  int pid = spawn({"Xvfb", "-displayfd", std::to_string(canal[1]), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp"},
                  -1, -1);
  close(canal[1]);
  if (pid < 0) {
    close(canal[0]);
    return std::nullopt;
  }
  std::string numero;
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < fim && numero.find('\n') == std::string::npos) {
    pollfd p{canal[0], POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char buf[16];
    ssize_t n = read(canal[0], buf, sizeof buf);
    if (n <= 0) break;
    numero.append(buf, static_cast<size_t>(n));
  }
  close(canal[0]);
  if (numero.find('\n') == std::string::npos) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  std::string nome = ":" + numero.substr(0, numero.find('\n'));
  setenv("DISPLAY", nome.c_str(), 1);
  return Tela(pid, nome);
}

Tela::Tela(Tela&& outra) noexcept : pid_(outra.pid_), nome_(std::move(outra.nome_)) {
  outra.pid_ = -1;
}

Tela::~Tela() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> Executar(const std::vector<std::string>& argv) {
  int canal[2];
  if (pipe(canal) != 0) return std::nullopt;
  FILE* nulo = std::fopen("/dev/null", "w");
  int pid = spawn(argv, canal[1], nulo ? fileno(nulo) : -1);
  close(canal[1]);
  if (nulo) std::fclose(nulo);
  if (pid < 0) {
    close(canal[0]);
    return std::nullopt;
  }
  std::string saida;
  char buf[4096];
  for (ssize_t n; (n = read(canal[0], buf, sizeof buf)) > 0;) saida.append(buf, size_t(n));
  close(canal[0]);
  int estado = 0;
  waitpid(pid, &estado, 0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return std::nullopt;
  return saida;
}

std::vector<std::string> JanelasComTitulo(const std::string& titulo) {
  std::vector<std::string> ids;
  auto saida = Executar({"xdotool", "search", "--name", "^" + titulo + "$"});
  if (!saida) return ids;
  std::size_t inicio = 0;
  for (std::size_t fim; (fim = saida->find('\n', inicio)) != std::string::npos; inicio = fim + 1) {
    if (fim > inicio) ids.push_back(saida->substr(inicio, fim - inicio));
  }
  return ids;
}

bool Capturar(const std::string& arquivo) {
  return Executar({"import", "-window", "root", arquivo}).has_value();
}

std::string Pixel(const std::string& arquivo, int x, int y) {
  auto saida =
      Executar({"convert", arquivo, "-format",
                "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]",
                "info:"});
  return saida ? *saida : std::string();
}

}  // namespace zunaro::winui::teste

// The toolkit keeps its font and type caches for the life of the process;
// they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libdbus-1."
         "so\n"
         "leak:libatk-bridge\nleak:libatspi\n";
}
