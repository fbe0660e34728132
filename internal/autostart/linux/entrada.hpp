#pragma once
// The desktop entry's text, following the Desktop Entry rules for Exec.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunaro::autostart::entrada {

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

}  // namespace zunaro::autostart::entrada
