#include "processos/linha_comando.hpp"

namespace zunaro::processos {

std::string ArgumentoCitado(std::string_view argumento, bool sempreEntreAspas) {
  const bool precisa = sempreEntreAspas || argumento.empty() ||
                       argumento.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!precisa) return std::string(argumento);
  std::string r = "\"";
  std::size_t barras = 0;
  for (char c : argumento) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    // Backslashes count only in front of a quote: there each stands for
    // two, and the quote itself gets one more.
    if (c == '"') {
      r.append(barras * 2 + 1, '\\');
    } else {
      r.append(barras, '\\');
    }
    barras = 0;
    r.push_back(c);
  }
  // Before the closing quote, so that it is not read as an escaped one.
  r.append(barras * 2, '\\');
  r.push_back('"');
  return r;
}

std::string LinhaDeComando(std::string_view programa, const std::vector<std::string>& argumentos,
                           bool sempreEntreAspas) {
  std::string r = "\"";
  r.append(programa).push_back('"');
  for (const auto& a : argumentos) {
    r.push_back(' ');
    r += ArgumentoCitado(a, sempreEntreAspas);
  }
  return r;
}

}  // namespace zunaro::processos
