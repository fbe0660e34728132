#pragma once
// Letter case of protocol text (header names, schemes, media types, JSON
// member names): only A-Z and a-z fold into each other. std::tolower asks the
// process's locale, where a Turkish "I" or a Latin-1 byte would fold too, and
// a UTF-8 name must never change byte by byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace zunaro::ascii {

constexpr char Minuscula(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IguaisSemCaixa(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  }
  return true;
}

constexpr bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo) noexcept {
  return texto.size() >= prefixo.size() && IguaisSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

// Without the spaces and tabs around it: the optional whitespace of an HTTP
// field value or parameter.
constexpr std::string_view Aparar(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Minuscula(c);
  return r;
}

}  // namespace zunaro::ascii
