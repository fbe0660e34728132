/*
 * Drives a private Xvfb server and the command-line tools that inspect it. Iniciar must succeed
 * first, because it sets DISPLAY, which tells X clients which server to use. Window search,
 * screenshot and pixel reading all go through Executar, which turns a failed command into nullopt;
 * each caller maps that to its own empty or false result.
 */
#include "tela.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "apoio/ambiente.hpp"

namespace zunaro::winui::teste {

std::optional<Tela> Tela::Iniciar() {
  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return std::nullopt;
  // -displayfd: the server picks a free display and writes its number.
  auto xvfb = std::make_unique<apoio::Processo>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp"},
      apoio::AmbienteSem({}), std::filesystem::path(),
      std::vector<std::pair<int, int>>{{canal[1], 3}});
  // The child writes through its own copy; while this one stayed open, the pipe could not report
  // end of file if Xvfb died early.
  close(canal[1]);
  std::string numero;
  if (xvfb->Erro() == 0) numero = apoio::LerLinha(canal[0], std::chrono::seconds(30));
  close(canal[0]);
  if (numero.empty()) return std::nullopt;
  std::string nome = ":" + numero;
  setenv("DISPLAY", nome.c_str(), 1);
  return Tela(std::move(xvfb), nome);
}

Tela::~Tela() {
  // A moved-from Tela holds a null pointer, so only the final owner stops the server.
  if (xvfb_) xvfb_->Parar(SIGTERM);
}

std::optional<std::string> Executar(const std::vector<std::string>& argv) {
  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return std::nullopt;
  apoio::Processo comando(argv, apoio::AmbienteSem({}), std::filesystem::path(), {{canal[1], 1}});
  close(canal[1]);
  if (comando.Erro() != 0) {
    close(canal[0]);
    return std::nullopt;
  }
  std::string saida;
  char buf[4096];
  // Drains the pipe before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(canal[0], buf, sizeof buf)) > 0;) saida.append(buf, size_t(n));
  close(canal[0]);
  if (comando.AguardarFim() != 0) return std::nullopt;
  return saida;
}

std::vector<std::string> JanelasComTitulo(const std::string& titulo) {
  std::vector<std::string> ids;
  auto saida = Executar({"xdotool", "search", "--name", "^" + titulo + "$"});
  if (!saida) return ids;
  std::size_t inicio = 0;
  // For "12\n345\n", fim is 2 then 6, giving "12" and "345"; text without a final newline is
  // dropped.
  for (std::size_t fim; (fim = saida->find('\n', inicio)) != std::string::npos; inicio = fim + 1) {
    if (fim > inicio) ids.push_back(saida->substr(inicio, fim - inicio));
  }
  return ids;
}

bool Capturar(const std::string& arquivo) {
  return Executar({"import", "-window", "root", arquivo}).has_value();
}

std::string Pixel(const std::string& arquivo, int x, int y) {
  // Channels run from 0 to 1, so 0.5 becomes 127.5 and int cuts it to 127.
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
