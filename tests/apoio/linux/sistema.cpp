/*
 * Implements the test helpers on Linux with direct POSIX calls: permission bits for folders, and
 * the process-wide environment that every thread shares.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "apoio/sistema.hpp"

extern char** environ;

namespace zunaro::apoio {

namespace fs = std::filesystem;

fs::path NovaPastaUnica(const fs::path& pai, std::string_view prefixo) {
  // mkdtemp replaces the six X in place, so it needs this writable copy, which then holds the
  // final path.
  std::string modelo = (pai / (std::string(prefixo) + "XXXXXX")).string();
  if (mkdtemp(modelo.data()) == nullptr) return {};
  return modelo;
}

bool SomenteDono(const fs::path& caminho) {
  struct stat st {};
  // lstat judges a symbolic link itself, not its target; a missing path gives false.
  if (::lstat(caminho.c_str(), &st) != 0) return false;
  // Mode 0700 passes; 0750 leaves 050 and fails.
  return (st.st_mode & 077) == 0;
}

bool AcessoVerificavel() {
  return true;
}

bool SomenteDonoSeVerificavel(const fs::path& caminho) {
  return !AcessoVerificavel() || SomenteDono(caminho);
}

void NegarEscrita(const fs::path& pasta) {
  ::chmod(pasta.c_str(), 0500);
}

void PermitirEscrita(const fs::path& pasta) {
  ::chmod(pasta.c_str(), 0700);
}

bool EscritaNegadaVale(const fs::path&) {
  // Root bypasses permission bits, so mode 0500 would not stop its writes.
  return ::geteuid() != 0;
}

void DefinirVariavel(const std::string& nome, const std::string& valor) {
  ::setenv(nome.c_str(), valor.c_str(), 1);
}

void RemoverVariavel(const std::string& nome) {
  ::unsetenv(nome.c_str());
}

std::vector<std::string> Ambiente() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

bool SobWine() {
  return false;
}

}  // namespace zunaro::apoio
