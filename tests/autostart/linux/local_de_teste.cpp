/*
 * Gives one test a registration place inside a unique temporary folder. The constructor points the
 * callbacks in locais_ there, ProgramaRegistrado reads the desktop entry back from disk, and the
 * destructor removes the folder with whatever the test left in it.
 */
#include "autostart/local_de_teste.hpp"

#include "apoio/sistema.hpp"
#include "arquivo/arquivo.hpp"
#include "autostart/linux/entrada.hpp"

namespace zunaro::autostart::teste {

namespace fs = std::filesystem;

LocalDeTeste::LocalDeTeste() : programa_(std::make_shared<fs::path>(Instalado("Zunaro"))) {
  raiz_ = apoio::NovaPastaUnica(fs::temp_directory_path(), "autostart João_");
  // Shares ownership of programa_, so a path set later through Programa() is seen by the next
  // call, even through a copy of locais_.
  locais_.executavel = [p = programa_]() -> Resultado<fs::path> { return *p; };
  locais_.pastaConfig = [c = raiz_ / "config"]() -> Resultado<fs::path> { return c; };
}

LocalDeTeste::~LocalDeTeste() {
  std::error_code ec;
  fs::remove_all(raiz_, ec);
}

fs::path LocalDeTeste::Instalado(const std::string& pasta) {
  return fs::path("/opt") / pasta / "zunaro-ponto-agente";
}

std::optional<std::string> LocalDeTeste::ProgramaRegistrado() const {
  auto conteudo = arquivo::LerTudo(raiz_ / "config" / "autostart" / "ZunaroPontoAgente.desktop");
  if (!conteudo) return std::nullopt;
  auto exec = entrada::Valor(*conteudo, "Desktop Entry", "Exec");
  if (!exec) return std::nullopt;
  auto args = entrada::ArgumentosExec(*exec);
  // Exactly one argument counts: a path with spaces split into several gives nullopt, not its
  // first piece.
  if (!args || args->size() != 1) return std::nullopt;
  return args->front();
}

void LocalDeTeste::Apagar() {
  std::error_code ec;
  fs::remove_all(raiz_ / "config", ec);
}

bool LocalDeTeste::Existe() const {
  std::error_code ec;
  return fs::exists(raiz_ / "config", ec);
}

}  // namespace zunaro::autostart::teste
