#include <cstdlib>
#include <string_view>

#include "config/config.hpp"

namespace zunaro::config {

namespace {
std::string_view variavel(const char* nome) {
  const char* valor = std::getenv(nome);
  return valor ? std::string_view(valor) : std::string_view();
}
}  // namespace

Resultado<std::filesystem::path> PastaDeDadosDoUsuario() {
  // The XDG rules: a relative XDG_DATA_HOME is invalid and is ignored like an
  // unset one.
  std::filesystem::path xdg(variavel("XDG_DATA_HOME"));
  if (xdg.is_absolute()) return xdg;
  std::filesystem::path home(variavel("HOME"));
  if (home.empty()) return Falha("pasta de dados do usuário não definida: HOME ausente");
  if (!home.is_absolute()) {
    return Falha("pasta de dados do usuário não definida: HOME não é um caminho absoluto");
  }
  return home / ".local" / "share";
}

}  // namespace zunaro::config
