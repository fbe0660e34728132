/*
 * Loads the desktop module at most once per process and hands out its function table. Modulo takes
 * the path from the private folder, UsarModulo from its caller; both go through abrir and store
 * the outcome, good or bad, in one shared variable. ModuloAberto only reads that variable.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "arquivo/arquivo.hpp"
#include "winui/linux/pasta_privada.hpp"
#include "winui/linux/tela.hpp"

namespace zunaro::winui::tela {

namespace fs = std::filesystem;

namespace {

std::mutex mu;
// Empty until an open is tried; after that it holds the table or the error. A failure is kept too,
// so later calls return the same error without another dlopen.
std::optional<Resultado<const Interface*>> aberto;  // under mu

Resultado<const Interface*> abrir(const fs::path& arquivo) {
  const std::string nome = arquivo::TextoUtf8(arquivo);
  // An absolute path: dlopen then looks nowhere else (no LD_LIBRARY_PATH, no
  // working folder). Never closed: the tray's threads run its code until the
  // process ends.
  void* h = dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    return Falha(fmt::format("abrir módulo da tela {}: {}", nome, e ? e : "erro desconhecido"));
  }
  auto entrada = reinterpret_cast<Entrada>(dlsym(h, kSimboloEntrada));
  const Interface* i = entrada ? entrada() : nullptr;
  // The order matters: version and size are compared before the pointers are read, since a table
  // with another layout may not have them at these offsets. A table with versao 2 stops at the
  // second test.
  if (!i || i->versao != kVersaoInterface || i->tamanho != sizeof(Interface) || !i->criarBandeja ||
      !i->mostrarMensagem || !i->lacoIniciado || !i->lacoEncerrado) {
    dlclose(h);
    return Falha(fmt::format("módulo da tela {} incompatível com este executável", nome));
  }
  return i;
}

Resultado<fs::path> naPastaPrivada() {
  auto pasta = PastaPrivada();
  if (!pasta) return Falha(pasta.error());
  return *pasta / kArquivoModulo;
}

}  // namespace

bool HaTela() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  return (x && *x) || (w && *w);
}

Resultado<const Interface*> Modulo() {
  std::lock_guard trava(mu);
  if (!aberto) {
    auto caminho = naPastaPrivada();
    aberto = caminho ? abrir(*caminho) : Resultado<const Interface*>(Falha(caminho.error()));
  }
  return *aberto;
}

Resultado<const Interface*> UsarModulo(const fs::path& arquivo) {
  std::lock_guard trava(mu);
  if (aberto) return Falha(std::string("módulo da tela já escolhido"));
  std::error_code codigo;
  auto absoluto = fs::absolute(arquivo, codigo);
  // Returns with nothing stored, so a later call may still choose a module.
  if (codigo) return Falha(Erro::DoSistema(codigo, "localizar módulo da tela"));
  aberto = abrir(absoluto);
  return *aberto;
}

const Interface* ModuloAberto() {
  std::lock_guard trava(mu);
  return aberto && *aberto ? **aberto : nullptr;
}

}  // namespace zunaro::winui::tela
