#pragma once
// The agent's JSON layer. Parsing rides on Boost.JSON's SAX parser, but into a
// tree of our own that keeps every object member in document order, duplicates
// included: the file formats we read are decoded member by member, names
// compared without regard to letter case, so the last occurrence of a field in
// the document wins whatever its spelling. Writing produces the two forms the
// agent emits: the indented file form and the compact answer form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::json {

// Bounds of what the readers accept. Every document the agent reads (its
// configuration, a queue file, a request body, a backend answer) is a few
// kilobytes; the bounds keep a hostile or broken one from exhausting memory or
// stack.
inline constexpr std::size_t TamanhoMaximo = 4u * 1024 * 1024;  // bytes of one value
inline constexpr std::size_t ProfundidadeMaxima = 64;           // nested lists/objects

class Valor;
using Lista = std::vector<Valor>;
// Members in the order they are written (records) or were read (documents).
using Objeto = std::vector<std::pair<std::string, Valor>>;

class Valor {
 public:
// The enumerators Lista and Objeto share their names with the two aliases
// above on purpose (Valor::Tipo::Lista is a Lista); g++ flags that as shadowing.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
  enum class Tipo { Nulo, Booleano, Inteiro, SemSinal, Real, Texto, Lista, Objeto };
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

  Valor() = default;  // null
  Valor(std::nullptr_t) {}
  Valor(bool b) : v_(b) {}
  Valor(int i) : v_(static_cast<std::int64_t>(i)) {}
  Valor(std::int64_t i) : v_(i) {}
  Valor(std::uint64_t u) : v_(u) {}
  Valor(double d) : v_(d) {}
  Valor(std::string s) : v_(std::move(s)) {}
  Valor(std::string_view s) : v_(std::string(s)) {}
  Valor(const char* s) : v_(std::string(s)) {}
  Valor(Lista l) : v_(std::move(l)) {}
  // A record: members come out in the order given.
  Valor(Objeto o) : v_(std::move(o)) {}
  // A key/value map: members come out in ascending byte order of their keys.
  static Valor Mapa(Objeto o);

  Tipo tipo() const noexcept {
    return static_cast<Tipo>(v_.index());
  }
  bool nulo() const noexcept {
    return tipo() == Tipo::Nulo;
  }

  // Accessors; calling one for another type is a programming error (asserts).
  bool booleano() const;
  std::int64_t inteiro() const;
  std::uint64_t semSinal() const;
  double real() const;
  const std::string& texto() const;
  const Lista& lista() const;
  const Objeto& objeto() const;
  Lista& lista();
  Objeto& objeto();

  // Same type and same contents, member order included (1 and 1.0 differ).
  friend bool operator==(const Valor& a, const Valor& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Lista,
               Objeto>
      v_;
};

// Reads a whole document: one JSON value, white space around it allowed,
// anything else after it is an error. Empty text is an error. Nesting deeper
// than a sane bound and invalid UTF-8 are errors, never crashes.
Resultado<Valor> Ler(std::string_view texto);

// Reads the first JSON value and ignores whatever follows it ("anything after
// the first JSON value is not read"). Empty text is an error, and so is a
// first value that has not ended within TamanhoMaximo bytes.
Resultado<Valor> LerPrimeiro(std::string_view texto);

enum class Forma {
  // Two-space indentation, one member or element per line, no final newline;
  // empty list "[]", empty object "{}".
  Indentada,
  // No white space at all, no final newline (the answer writer adds one).
  Compacta,
};

// Strings: the usual escapes plus <, >, & as \u003c \u003e \u0026, U+2028 and
// U+2029 as \u2028 \u2029, and bytes that are not valid UTF-8 as U+FFFD.
std::string Escrever(const Valor& valor, Forma forma);

// ---- Decoding helpers (struct-style decode with the agent's rules) ----

// Member names match without regard to ASCII letter case.
bool MesmoNome(std::string_view a, std::string_view b) noexcept;

// Calls campo(nome, valor) for every member of an object in document order;
// stops at and returns the first error. A null document visits nothing and
// succeeds; any other non-object is an error.
template <class F>
Status ParaCadaMembro(const Valor& documento, F&& campo);

// Assign a member's value to a field. null leaves the field as it is; a value
// of another JSON type is an error naming the member.
Status Atribuir(std::string_view nome, const Valor& v, std::string& campo);
Status Atribuir(std::string_view nome, const Valor& v, bool& campo);
// Only an integer literal that fits: 1.0, 1e2 or 2^63 are errors.
Status Atribuir(std::string_view nome, const Valor& v, std::int64_t& campo);

// A list of texts that may be absent: null makes it absent (written back as
// null), [] makes it present and empty. A null element becomes an empty text;
// any other element that is not a text is an error naming the member.
struct ListaDeTextos {
  bool presente = false;
  std::vector<std::string> itens;
  friend bool operator==(const ListaDeTextos&, const ListaDeTextos&) = default;
};
Status Atribuir(std::string_view nome, const Valor& v, ListaDeTextos& campo);
Valor ParaValor(const ListaDeTextos& lista);

// ---- implementation of the template ----
Erro erroTipo(std::string_view esperado, const Valor& v);
template <class F>
Status ParaCadaMembro(const Valor& documento, F&& campo) {
  if (documento.nulo()) return {};
  if (documento.tipo() != Valor::Tipo::Objeto) return Falha(erroTipo("objeto", documento));
  for (const auto& [nome, valor] : documento.objeto()) {
    Status s = campo(std::string_view(nome), valor);
    if (!s) return s;
  }
  return {};
}

}  // namespace zunaro::json
