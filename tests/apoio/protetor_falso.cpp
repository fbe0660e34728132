/*
 * Encodes by walking the bytes backwards and writing two hex digits for each, and decodes by
 * walking the digit pairs backwards, so the two reversals cancel out. The failure switch is tested
 * before the input is looked at, in both directions. Decoding gives the whole text or a Falha,
 * never a part.
 */
#include "apoio/protetor_falso.hpp"

namespace zunaro::apoio {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Upper-case digits are refused, since Forma writes only lower case.
int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string ProtetorFalso::Forma(std::string_view claro) {
  std::string r(protecao::kPrefixo);
  for (auto it = claro.rbegin(); it != claro.rend(); ++it) {
    // Unsigned, so that bytes from 0x80 up still give an index from 0 to 15.
    auto b = static_cast<unsigned char>(*it);
    r += kHex[b >> 4];
    r += kHex[b & 0xF];
  }
  return r;
}

Resultado<std::string> ProtetorFalso::Proteger(std::string_view claro) const {
  if (falhar_) return Falha("protetor falso: falha simulada");
  return Forma(claro);
}

Resultado<std::string> ProtetorFalso::Desproteger(std::string_view protegido) const {
  if (falhar_) return Falha("protetor falso: falha simulada");
  if (!protegido.starts_with(protecao::kPrefixo)) return Falha("protetor falso: sem prefixo");
  std::string_view hex = protegido.substr(protecao::kPrefixo.size());
  if (hex.size() % 2 != 0) return Falha("protetor falso: valor inválido");
  std::string r;
  // "6261" reads "61" at i = 4, then "62" at i = 2, giving "ab". With no digits the loop is
  // skipped and the result is an empty text.
  for (std::size_t i = hex.size(); i >= 2; i -= 2) {
    int alto = valorHex(hex[i - 2]), baixo = valorHex(hex[i - 1]);
    if (alto < 0 || baixo < 0) return Falha("protetor falso: valor inválido");
    r += static_cast<char>(alto * 16 + baixo);
  }
  return r;
}

}  // namespace zunaro::apoio
