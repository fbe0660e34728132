/*
 * Turns a request into one ordered list of decoded fields. The content type is parsed first, and
 * its result decides whether the body is read as a form at all; the query is read in either case.
 * Body and query go through the same splitter into the same list, and lookups take the first
 * match, so a body field wins over a query field of the same name.
 */
#include "server/formulario.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <set>

#include "erro/ascii.hpp"

namespace zunaro::server {

namespace {

bool caractereDeToken(unsigned char c) {
  // Taking the byte as unsigned puts those from 0x80 up in the upper range, so non-ASCII text is
  // never a token.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// One percent-encoded form component ("+" is a space); nullopt when an
// escape is malformed.
std::optional<std::string> decodificar(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  return pct->decode(boost::urls::encoding_opts(/*space_as_plus=*/true));
}

}  // namespace

std::optional<std::string> tipoDeMidia(std::string_view valor) {
  auto fim = valor.find(';');
  std::string tipo = ascii::Minusculas(ascii::Aparar(valor.substr(0, fim)));
  auto barra = tipo.find('/');
  auto soToken = [](std::string_view t) {
    if (t.empty()) return false;
    for (unsigned char c : t) {
      if (!caractereDeToken(c)) return false;
    }
    return true;
  };
  // A value without a slash passes as a single token; a second slash fails, since "/" is not a
  // token character.
  if (barra == std::string::npos) {
    if (!soToken(tipo)) return std::nullopt;
  } else if (!soToken(std::string_view(tipo).substr(0, barra)) ||
             !soToken(std::string_view(tipo).substr(barra + 1))) {
    return std::nullopt;
  }
  std::set<std::string> vistos;
  std::string_view resto =
      fim == std::string_view::npos ? std::string_view() : valor.substr(fim + 1);
  while (true) {
    resto = ascii::Aparar(resto);
    if (resto.empty()) break;
    auto igual = resto.find('=');
    if (igual == std::string_view::npos) return std::nullopt;
    std::string chave = ascii::Minusculas(ascii::Aparar(resto.substr(0, igual)));
    if (!soToken(chave) || !vistos.insert(chave).second) return std::nullopt;
    resto = ascii::Aparar(resto.substr(igual + 1));
    if (!resto.empty() && resto.front() == '"') {
      std::size_t i = 1;
      bool fechou = false;
      for (; i < resto.size(); ++i) {
        // A backslash skips the next byte, so "a\"b" closes at index 5, not 3. A backslash at the
        // very end leaves the string unclosed, which is refused before the prefix is cut.
        if (resto[i] == '\\') {
          ++i;
        } else if (resto[i] == '"') {
          fechou = true;
          break;
        }
      }
      if (!fechou) return std::nullopt;
      resto.remove_prefix(i + 1);
    } else {
      std::size_t i = 0;
      while (i < resto.size() && caractereDeToken(static_cast<unsigned char>(resto[i]))) ++i;
      if (i == 0) return std::nullopt;
      resto.remove_prefix(i);
    }
    resto = ascii::Aparar(resto);
    if (resto.empty()) break;
    if (resto.front() != ';') return std::nullopt;
    resto.remove_prefix(1);
  }
  return tipo;
}

bool lerCampos(std::string_view texto, CamposFormulario& campos) {
  // Pieces are split before decoding, so an escaped %26 or %3D stays inside its field. "a=1=2&&b"
  // gives a with "1=2", then b with an empty value.
  while (!texto.empty()) {
    auto amp = texto.find('&');
    std::string_view par = texto.substr(0, amp);
    texto = amp == std::string_view::npos ? std::string_view() : texto.substr(amp + 1);
    if (par.empty()) continue;
    auto igual = par.find('=');
    auto chave = decodificar(par.substr(0, igual));
    auto valor =
        decodificar(igual == std::string_view::npos ? std::string_view() : par.substr(igual + 1));
    // Fields read before the malformed piece stay in the caller's list.
    if (!chave || !valor) return false;
    campos.emplace_back(std::move(*chave), std::move(*valor));
  }
  return true;
}

std::optional<CamposFormulario> lerFormulario(const Requisicao& r) {
  CamposFormulario campos;
  std::string_view tipo = r.cabecalhos.Obter("Content-Type").value_or("");
  // Without a Content-Type the body is ignored, whatever its size, and only the query supplies
  // fields.
  if (tipo.empty()) tipo = "application/octet-stream";
  auto midia = tipoDeMidia(tipo);
  if (!midia) return std::nullopt;
  if (*midia == "application/x-www-form-urlencoded") {
    if (r.corpoGrandeDemais || r.corpo.size() > kMaxCorpoFormulario) return std::nullopt;
    if (!lerCampos(r.corpo, campos)) return std::nullopt;
  }
  if (!lerCampos(r.consulta, campos)) return std::nullopt;
  return campos;
}

std::string primeiroValor(const CamposFormulario& campos, std::string_view nome) {
  for (const auto& [chave, valor] : campos) {
    if (chave == nome) return valor;
  }
  return {};
}

}  // namespace zunaro::server
