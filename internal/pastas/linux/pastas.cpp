/*
 * Answers from the environment alone, apart from the account entry read when HOME is missing;
 * nothing is checked on disk. Variables are read through variavel, which makes unset and empty the
 * same case for its callers.
 */
#include "pastas/pastas.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace zunaro::pastas {

namespace fs = std::filesystem;

namespace {

// The view points into the environment itself, so callers use it before that variable can change.
std::string_view variavel(const char* nome) {
  const char* valor = std::getenv(nome);
  return valor ? std::string_view(valor) : std::string_view();
}

}  // namespace

Resultado<fs::path> Dados() {
  // The XDG rules: a relative XDG_DATA_HOME is invalid and is ignored like an
  // unset one.
  fs::path xdg(variavel("XDG_DATA_HOME"));
  if (xdg.is_absolute()) return xdg;
  fs::path home(variavel("HOME"));
  if (home.empty()) return Falha("pasta de dados do usuário não definida: HOME ausente");
  if (!home.is_absolute()) {
    return Falha("pasta de dados do usuário não definida: HOME não é um caminho absoluto");
  }
  return home / ".local" / "share";
}

Resultado<fs::path> Configuracao() {
  fs::path xdg(variavel("XDG_CONFIG_HOME"));
  if (xdg.is_absolute()) return xdg;
  const std::string_view home = variavel("HOME");
  if (!home.empty()) return fs::path(home) / ".config";
  // Without HOME, the user's account entry still names the home folder.
  struct passwd pw {};
  struct passwd* resultado = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null resultado when the user has no entry. pw_dir points into buf,
  // so the path is built before returning.
  if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &resultado) != 0 || !resultado || !pw.pw_dir ||
      !*pw.pw_dir) {
    return Falha(Erro("localizar a pasta de configuração do usuário: HOME não definido"));
  }
  return fs::path(pw.pw_dir) / ".config";
}

Resultado<fs::path> Execucao() {
  const std::string_view runtime = variavel("XDG_RUNTIME_DIR");
  if (runtime.empty()) {
    return Falha("pasta de execução do usuário não definida: XDG_RUNTIME_DIR ausente");
  }
  return fs::path(runtime);
}

}  // namespace zunaro::pastas
