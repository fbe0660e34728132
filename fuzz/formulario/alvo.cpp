// Whatever a client puts in the Content-Type, the query and the body, the
// settings form reader answers with fields or with nothing and never
// crashes. What it accepts must hold together: a media type comes out in
// lower case and reads back as itself, and fields written back in
// percent-encoding read back as the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/formulario.hpp"

namespace {

using namespace zunaro::server;

[[noreturn]] void falhar(const char* o_que) {
  std::fprintf(stderr, "fuzz_formulario: %s\n", o_que);
  std::abort();
}

std::string codificar(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    const bool livre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (livre) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += kHex[c >> 4];
      r += kHex[c & 0xf];
    }
  }
  return r;
}

// Splits off the text up to the first line feed.
std::string_view linha(std::string_view& resto) {
  auto fim = resto.find('\n');
  auto l = resto.substr(0, fim);
  resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
  return l;
}

}  // namespace

// The input is the Content-Type value, a line feed, the query, a line feed
// and the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  std::string_view resto(reinterpret_cast<const char*>(dados), tamanho);
  const std::string_view tipo = linha(resto);
  const std::string_view consulta = linha(resto);

  if (auto midia = tipoDeMidia(tipo)) {
    if (midia->empty()) falhar("tipo vazio aceito");
    for (char c : *midia) {
      if ((c >= 'A' && c <= 'Z') || c == ' ' || c == '\t' || c == ';') falhar("tipo mal formado");
    }
    auto denovo = tipoDeMidia(*midia);
    if (!denovo || *denovo != *midia) falhar("tipo não relido como ele mesmo");
  }

  Requisicao r;
  if (!tipo.empty()) r.cabecalhos.Definir("Content-Type", tipo);
  r.consulta = std::string(consulta);
  r.corpo = std::string(resto);
  auto campos = lerFormulario(r);
  if (!campos) return 0;

  std::string escrito;
  for (const auto& [chave, valor] : *campos) {
    if (!escrito.empty()) escrito += '&';
    escrito += codificar(chave) + "=" + codificar(valor);
  }
  CamposFormulario relidos;
  if (!lerCampos(escrito, relidos) || relidos != *campos) falhar("campos não relidos iguais");
  if (!campos->empty() && primeiroValor(*campos, campos->front().first) != campos->front().second) {
    falhar("primeiro valor errado");
  }
  return 0;
}
