// Whatever bytes arrive, the readers must answer with a value or an error, and
// every value they produce must survive being written in both forms and read
// back: what the agent writes it must always be able to read again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace {

using zunaro::json::Forma;
using zunaro::json::Valor;

[[noreturn]] void falhar(const char* o_que) {
  std::fprintf(stderr, "fuzz_json: %s\n", o_que);
  std::abort();
}

bool numero(const Valor& v) {
  auto t = v.tipo();
  return t == Valor::Tipo::Inteiro || t == Valor::Tipo::SemSinal || t == Valor::Tipo::Real;
}

double comoReal(const Valor& v) {
  switch (v.tipo()) {
    case Valor::Tipo::Inteiro:
      return static_cast<double>(v.inteiro());
    case Valor::Tipo::SemSinal:
      return static_cast<double>(v.semSinal());
    default:
      return v.real();
  }
}

// Equal up to the number types: 1.0 is written as 1 and read back as an
// integer, and the parser's decimal conversion may land one step off.
bool equivalentes(const Valor& a, const Valor& b) {
  if (numero(a) && numero(b)) {
    if (a.tipo() != Valor::Tipo::Real && b.tipo() != Valor::Tipo::Real) return a == b;
    double x = comoReal(a), y = comoReal(b);
    return x == y || std::fabs(x - y) <= 1e-14 * std::fmax(std::fabs(x), std::fabs(y));
  }
  if (a.tipo() != b.tipo()) return false;
  switch (a.tipo()) {
    case Valor::Tipo::Lista: {
      const auto &la = a.lista(), &lb = b.lista();
      if (la.size() != lb.size()) return false;
      for (std::size_t i = 0; i < la.size(); ++i)
        if (!equivalentes(la[i], lb[i])) return false;
      return true;
    }
    case Valor::Tipo::Objeto: {
      const auto &oa = a.objeto(), &ob = b.objeto();
      if (oa.size() != ob.size()) return false;
      for (std::size_t i = 0; i < oa.size(); ++i)
        if (oa[i].first != ob[i].first || !equivalentes(oa[i].second, ob[i].second)) return false;
      return true;
    }
    default:
      return a == b;
  }
}

void idaEVolta(const Valor& v) {
  for (Forma f : {Forma::Compacta, Forma::Indentada}) {
    std::string texto = zunaro::json::Escrever(v, f);
    auto relido = zunaro::json::Ler(texto);
    if (!relido) falhar("o que foi escrito não pôde ser lido de volta");
    if (!equivalentes(*relido, v)) falhar("o valor relido difere do original");
    // Once a value has been read back it holds only what the reader makes
    // (a Real -0.0 or 1.0 comes back as the integer 0 or 1), so from then on
    // every trip reproduces the text byte for byte.
    std::string segunda = zunaro::json::Escrever(*relido, f);
    auto terceiro = zunaro::json::Ler(segunda);
    if (!terceiro || !(*terceiro == *relido) || zunaro::json::Escrever(*terceiro, f) != segunda)
      falhar("a segunda ida e volta não reproduziu o texto");
  }
}

// The decode helpers on every member, as the file readers use them.
void decodificar(const Valor& v) {
  if (v.tipo() != Valor::Tipo::Objeto) return;
  std::string s;
  bool b = false;
  std::int64_t i = 0;
  zunaro::json::ListaDeTextos l;
  (void)zunaro::json::ParaCadaMembro(v, [&](std::string_view nome, const Valor& m) {
    (void)zunaro::json::Atribuir(nome, m, s);
    (void)zunaro::json::Atribuir(nome, m, b);
    (void)zunaro::json::Atribuir(nome, m, i);
    (void)zunaro::json::Atribuir(nome, m, l);
    (void)zunaro::json::ParaValor(l);
    return zunaro::Status{};
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  auto inteiro = zunaro::json::Ler(texto);
  auto primeiro = zunaro::json::LerPrimeiro(texto);
  if (inteiro) {
    // A whole document is also a valid first value, and the same one.
    if (!primeiro) falhar("Ler aceitou o que LerPrimeiro recusou");
    if (!(*inteiro == *primeiro)) falhar("Ler e LerPrimeiro leram valores diferentes");
    idaEVolta(*inteiro);
    decodificar(*inteiro);
  } else if (inteiro.error().Mensagem().empty()) {
    falhar("erro sem mensagem");
  }
  if (primeiro) {
    idaEVolta(*primeiro);
    decodificar(*primeiro);
  }
  // The same bytes as a text to write: invalid UTF-8 must come out replaced
  // and the result must read back.
  auto escrito = zunaro::json::Escrever(Valor(texto), Forma::Compacta);
  if (!zunaro::json::Ler(escrito)) falhar("texto escrito com bytes arbitrários não relê");
  return 0;
}
