/*
 * Turns session start on or off by writing or removing one desktop-entry file, and answers whether
 * it is on by reading that file back. The versions without arguments forward to the ones taking
 * Locais, whose two functions supply the executable's path and the configuration folder at call
 * time. The entry's text is produced and parsed by the entrada functions, while the file work goes
 * through arquivo.
 */
#include "autostart/linux/autostart.hpp"

#include "arquivo/arquivo.hpp"
#include "autostart/linux/entrada.hpp"
#include "pastas/pastas.hpp"

namespace zunaro::autostart {

namespace fs = std::filesystem;

namespace {

// Enabling, disabling and querying must agree on this name; with a new one, entries already on
// disk would no longer be found or removed.
constexpr std::string_view kNomeEntrada = "ZunaroPontoAgente.desktop";

Resultado<fs::path> executavelEmExecucao() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Falha(Erro::DoSistema(ec, "ler /proc/self/exe"));
  // After an upgrade replaced the file under a running agent, the kernel
  // marks the old one; the name itself now holds the new executable.
  constexpr std::string_view kApagado = " (deleted)";
  std::string s = p.string();
  // Only a suffix is cut: "/opt/agente (deleted)" has 21 characters, loses 10 and becomes
  // "/opt/agente".
  if (s.ends_with(kApagado)) s.resize(s.size() - kApagado.size());
  return fs::path(s);
}

}  // namespace

Locais LocaisDoSistema() {
  return Locais{executavelEmExecucao, pastas::Configuracao};
}

Status Habilitar(const Locais& locais) {
  // Both locations are resolved before the folder is created, so a failure in either leaves the
  // disk untouched.
  auto programa = locais.executavel();
  if (!programa) return Falha(Envolver("localizar caminho do executável", programa.error()));
  auto config = locais.pastaConfig();
  if (!config) return Falha(Envolver("abrir chave de inicialização automática", config.error()));
  const fs::path pasta = *config / "autostart";
  if (auto s = arquivo::CriarPastas(pasta); !s) {
    return Falha(Envolver("abrir chave de inicialização automática", s.error()));
  }
  return arquivo::EscreverDuravel(pasta / kNomeEntrada, entrada::Conteudo(programa->string()),
                                  arquivo::Modo::Substituir);
}

Status Desabilitar(const Locais& locais) {
  auto config = locais.pastaConfig();
  if (!config) return Falha(Envolver("abrir chave de inicialização automática", config.error()));
  auto s = arquivo::RemoverSeExistir(*config / "autostart" / kNomeEntrada);
  // "autostart" being something other than a folder means there is no entry.
  if (!s && !s.error().E(std::errc::not_a_directory)) {
    return Falha(Envolver("remover entrada de inicialização automática", s.error()));
  }
  return {};
}

bool EstaHabilitado(const Locais& locais) {
  auto config = locais.pastaConfig();
  // There is no error channel here: an unknown folder or an unreadable file counts as not enabled.
  if (!config) return false;
  auto conteudo = arquivo::LerTudo(*config / "autostart" / kNomeEntrada);
  if (!conteudo) return false;
  auto exec = entrada::Valor(*conteudo, "Desktop Entry", "Exec");
  return exec && !exec->empty();
}

Status Habilitar() {
  return Habilitar(LocaisDoSistema());
}
Status Desabilitar() {
  return Desabilitar(LocaisDoSistema());
}
bool EstaHabilitado() {
  return EstaHabilitado(LocaisDoSistema());
}

}  // namespace zunaro::autostart
