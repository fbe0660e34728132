#pragma once
// Start with the user's session. Linux form: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/ZunaroPontoAgente.desktop (default ~/.config),
// whose Exec line starts the running executable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::autostart {

// Writes the entry for the running executable. Errors: "localizar caminho do
// executável: %w", "abrir chave de inicialização automática: %w" (the
// autostart folder cannot be found or created), or the write's own error.
Status Habilitar();
// Removes the entry; a missing entry or folder is success. Other failures:
// "remover entrada de inicialização automática: %w".
Status Desabilitar();
// True when the entry exists and its [Desktop Entry] group has a non-empty
// Exec value. Where it points is not checked.
bool EstaHabilitado();

// Where the entry goes and what it starts. The functions above use
// LocaisDoSistema(); tests give their own.
struct Locais {
  // Full path of the running executable.
  std::function<Resultado<std::filesystem::path>()> executavel;
  // The user's configuration folder ($XDG_CONFIG_HOME or ~/.config).
  std::function<Resultado<std::filesystem::path>()> pastaConfig;
};
Locais LocaisDoSistema();
Status Habilitar(const Locais& locais);
Status Desabilitar(const Locais& locais);
bool EstaHabilitado(const Locais& locais);

// The desktop entry's text, following the Desktop Entry rules for Exec.
namespace entrada {
// Exec value (as written in the file) that runs `programa` with no argument:
// the path in double quotes with `"`, backquote, `$` and backslash escaped by
// a backslash, literal `%` doubled, and then the file's string escapes
// applied (so a literal backslash becomes four).
std::string CitarExec(std::string_view programa);
// The arguments a desktop-entry reader gets from an Exec value as written in
// the file; nothing for a malformed value (an unterminated quote).
std::optional<std::vector<std::string>> ArgumentosExec(std::string_view valor);
// The raw value of `chave` in group `grupo` (first occurrence), or nothing.
std::optional<std::string> Valor(std::string_view conteudo, std::string_view grupo,
                                 std::string_view chave);
// The whole file for `programa`.
std::string Conteudo(std::string_view programa);
}  // namespace entrada

}  // namespace zunaro::autostart
