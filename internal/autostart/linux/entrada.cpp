/*
 * Writes and reads the text of a desktop entry, where an Exec value carries two layers of
 * escaping: the quoting of arguments inside, and the file's string escapes outside. CitarExec
 * applies them in that order and ArgumentosExec undoes them in reverse, so a path put through both
 * comes back as one argument. Valor finds a key's raw text without undoing either layer.
 */
#include <fmt/format.h>

#include "autostart/linux/entrada.hpp"

namespace zunaro::autostart::entrada {

namespace {

std::string_view aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The file's string escapes, undone (they apply before the Exec quoting).
std::string desfazerEscapesDeTexto(std::string_view v) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      r += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        r += ' ';
        break;
      case 'n':
        r += '\n';
        break;
      case 't':
        r += '\t';
        break;
      case 'r':
        r += '\r';
        break;
      case '\\':
        r += '\\';
        break;
      // An unknown escape keeps its backslash, so the quoting layer that runs next still sees it.
      default:
        r += '\\';
        r += v[i];
    }
  }
  return r;
}

std::string desdobrarPercentuais(std::string_view a) {
  std::string r;
  for (std::size_t i = 0; i < a.size(); ++i) {
    r += a[i];
    // Skips the second sign of a pair, so "50%%" gives "50%"; a lone percent sign passes through
    // unchanged.
    if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
  }
  return r;
}

}  // namespace

std::string CitarExec(std::string_view programa) {
  std::string citado = "\"";
  // First layer, the quoting: a$b becomes "a\$b", quotes included.
  for (char c : programa) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
    citado += c;
    if (c == '%') citado += '%';
  }
  citado += '"';
  // Second layer, over the quoted text: the backslash added above is doubled, so a$b ends as
  // "a\\$b". Merging the two loops would lose this doubling.
  std::string r;
  for (char c : citado) {
    switch (c) {
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        r += c;
    }
  }
  return r;
}

std::optional<std::vector<std::string>> ArgumentosExec(std::string_view valor) {
  const std::string v = desfazerEscapesDeTexto(valor);
  std::vector<std::string> args;
  std::string atual;
  // temArg records that an argument has begun even if atual is still empty, so "" yields one empty
  // argument while a run of blanks yields none.
  bool temArg = false, entreAspas = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (entreAspas) {
      if (c == '"') {
        entreAspas = false;
      } else if (c == '\\' && i + 1 < v.size() &&
                 (v[i + 1] == '"' || v[i + 1] == '`' || v[i + 1] == '$' || v[i + 1] == '\\')) {
        atual += v[++i];
      } else {
        atual += c;
      }
    } else if (c == '"') {
      // A quote may open in the middle of an argument and does not split it: a"b c"d is read as
      // the single argument ab cd.
      entreAspas = temArg = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (temArg) args.push_back(desdobrarPercentuais(atual));
      atual.clear();
      temArg = false;
    } else {
      atual += c;
      temArg = true;
    }
  }
  if (entreAspas) return std::nullopt;
  if (temArg) args.push_back(desdobrarPercentuais(atual));
  return args;
}

std::optional<std::string> Valor(std::string_view conteudo, std::string_view grupo,
                                 std::string_view chave) {
  bool noGrupo = false;
  while (!conteudo.empty()) {
    std::size_t fim = conteudo.find('\n');
    std::string_view linha = conteudo.substr(0, fim);
    // The last line may lack a newline; then fim is npos and the whole rest is consumed, which
    // ends the loop.
    conteudo.remove_prefix(fim == std::string_view::npos ? conteudo.size() : fim + 1);
    std::string_view l = aparar(linha);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Each header decides anew whether the following lines count; a malformed one, such as a
      // missing closing bracket, switches the group off.
      noGrupo = l.size() >= 2 && l.back() == ']' && l.substr(1, l.size() - 2) == grupo;
      continue;
    }
    if (!noGrupo) continue;
    // The split is at the first equals sign, so the value itself may contain others.
    std::size_t igual = l.find('=');
    if (igual == std::string_view::npos) continue;
    if (aparar(l.substr(0, igual)) == chave) return std::string(aparar(l.substr(igual + 1)));
  }
  return std::nullopt;
}

std::string Conteudo(std::string_view programa) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zunaro Ponto Agente\n"
      "Exec={}\n"
      "X-GNOME-Autostart-enabled=true\n"
      "Terminal=false\n",
      CitarExec(programa));
}

}  // namespace zunaro::autostart::entrada
