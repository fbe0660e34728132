#include "json/json.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>

#include "erro/ascii.hpp"

namespace zunaro::json {

namespace {

[[noreturn]] void tipoErrado(const char* pedido) {
  // Asking a value for a type it does not hold is a bug in the caller, not a
  // condition of the input: stop at once rather than hand back garbage.
  assert(false && "acesso a Valor com tipo errado");
  std::fprintf(stderr, "json: Valor acessado como %s com outro tipo\n", pedido);
  std::abort();
}

}  // namespace

// ---------------------------------------------------------------- Valor

Valor Valor::Mapa(Objeto o) {
  // Most maps are written in order already; the stable sort would still
  // allocate its buffer.
  const auto antes = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(o.begin(), o.end(), antes)) std::stable_sort(o.begin(), o.end(), antes);
  return Valor(std::move(o));
}

bool Valor::booleano() const {
  if (const auto* p = std::get_if<bool>(&v_)) return *p;
  tipoErrado("booleano");
}
std::int64_t Valor::inteiro() const {
  if (const auto* p = std::get_if<std::int64_t>(&v_)) return *p;
  tipoErrado("inteiro");
}
std::uint64_t Valor::semSinal() const {
  if (const auto* p = std::get_if<std::uint64_t>(&v_)) return *p;
  tipoErrado("semSinal");
}
double Valor::real() const {
  if (const auto* p = std::get_if<double>(&v_)) return *p;
  tipoErrado("real");
}
const std::string& Valor::texto() const {
  if (const auto* p = std::get_if<std::string>(&v_)) return *p;
  tipoErrado("texto");
}
const Lista& Valor::lista() const {
  if (const auto* p = std::get_if<Lista>(&v_)) return *p;
  tipoErrado("lista");
}
const Objeto& Valor::objeto() const {
  if (const auto* p = std::get_if<Objeto>(&v_)) return *p;
  tipoErrado("objeto");
}
Lista& Valor::lista() {
  if (auto* p = std::get_if<Lista>(&v_)) return *p;
  tipoErrado("lista");
}
Objeto& Valor::objeto() {
  if (auto* p = std::get_if<Objeto>(&v_)) return *p;
  tipoErrado("objeto");
}

bool operator==(const Valor& a, const Valor& b) {
  return a.v_ == b.v_;
}

// ---------------------------------------------------------------- reading

namespace {

// Limits shared by both handlers; the parser checks them before calling us.
struct Limites {
  static constexpr std::size_t max_object_size = TamanhoMaximo;
  static constexpr std::size_t max_array_size = TamanhoMaximo;
  static constexpr std::size_t max_key_size = TamanhoMaximo;
  static constexpr std::size_t max_string_size = TamanhoMaximo;
};

using boost::json::error_code;
using boost::json::string_view;

// 1e400 would become infinity, which no JSON text can carry back.
bool finito(double d, error_code& ec) {
  if (std::isfinite(d)) return true;
  ec = boost::json::error::exponent_overflow;
  return false;
}

// Builds our tree from the parser's events. Containers under construction
// live on an explicit stack, so depth costs heap, never call stack.
class Construtor : public Limites {
 public:
  std::optional<Valor> raiz;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    pilha_.push_back(Quadro{Valor(Lista{}), {}});
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return fechar(); }
  bool on_object_begin(error_code&) {
    pilha_.push_back(Quadro{Valor(Objeto{}), {}});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return fechar(); }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    texto_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    texto_.append(s.data(), s.size());
    colocar(Valor(std::move(texto_)));
    texto_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    chave_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    chave_.append(s.data(), s.size());
    pilha_.back().chave = std::move(chave_);
    chave_.clear();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    numero_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    numero_.clear();
    return colocar(Valor(i));
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    numero_.clear();
    return colocar(Valor(u));
  }
  bool on_double(double d, string_view s, error_code& ec) {
    // Boost 1.81 converts some long decimals one step off the nearest double,
    // which would make a written number read back as another. from_chars
    // rounds correctly; the parser's value stays for what it refuses
    // (underflow to zero, overflow caught just below).
    numero_.append(s.data(), s.size());
    double exato = 0;
#if defined(_LIBCPP_VERSION)
    // libc++ (only the clang fuzz build uses it) has no floating-point
    // from_chars yet; that build never changes the C locale, so strtod reads
    // the same digits the same way.
    char* fim = nullptr;
    exato = std::strtod(numero_.c_str(), &fim);
    if (fim == numero_.data() + numero_.size() && std::isfinite(exato)) d = exato;
#else
    auto r = std::from_chars(numero_.data(), numero_.data() + numero_.size(), exato);
    if (r.ec == std::errc() && r.ptr == numero_.data() + numero_.size()) d = exato;
#endif
    numero_.clear();
    return finito(d, ec) && colocar(Valor(d));
  }
  bool on_bool(bool b, error_code&) {
    return colocar(Valor(b));
  }
  bool on_null(error_code&) {
    return colocar(Valor());
  }
  bool on_comment_part(string_view, error_code&) {
    return true;
  }
  bool on_comment(string_view, error_code&) {
    return true;
  }

 private:
  struct Quadro {
    Valor conteiner;
    std::string chave;  // of the member whose value comes next
  };

  bool colocar(Valor v) {
    if (pilha_.empty()) {
      raiz = std::move(v);
      return true;
    }
    Quadro& q = pilha_.back();
    if (q.conteiner.tipo() == Valor::Tipo::Lista) {
      q.conteiner.lista().push_back(std::move(v));
    } else {
      q.conteiner.objeto().emplace_back(std::move(q.chave), std::move(v));
      q.chave.clear();
    }
    return true;
  }
  bool fechar() {
    Valor pronto = std::move(pilha_.back().conteiner);
    pilha_.pop_back();
    return colocar(std::move(pronto));
  }

  std::vector<Quadro> pilha_;
  std::string texto_;
  std::string chave_;
  std::string numero_;
};

// Accepts every event: used only to find where a document goes wrong.
struct Validador : Limites {
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double d, string_view, error_code& ec) { return finito(d, ec); }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

boost::json::parse_options opcoes() {
  boost::json::parse_options o;
  o.max_depth = ProfundidadeMaxima;
  return o;  // strict JSON: no comments, no trailing commas, UTF-8 checked
}

bool falhaNoPrefixo(std::string_view texto, std::size_t n) {
  boost::json::basic_parser<Validador> p(opcoes());
  error_code ec;
  p.write_some(true, texto.data(), n, ec);
  return static_cast<bool>(ec);
}

// The parser does not say where it stopped on an error. A prefix that already
// fails keeps failing when extended, so the number of bytes read when the
// error became certain is found by bisection; this runs only on the error path.
std::size_t posicaoDoErro(std::string_view texto) {
  if (!falhaNoPrefixo(texto, texto.size())) return texto.size();  // cut short
  std::size_t ok = 0, falha = texto.size();
  while (falha - ok > 1) {
    std::size_t meio = ok + (falha - ok) / 2;
    if (falhaNoPrefixo(texto, meio))
      falha = meio;
    else
      ok = meio;
  }
  return falha;
}

std::string descrever(const error_code& ec) {
  namespace e = boost::json;
  if (ec == e::error::syntax) return "erro de sintaxe";
  if (ec == e::error::incomplete) return "documento incompleto";
  if (ec == e::error::too_deep)
    return fmt::format("aninhamento além de {} níveis", ProfundidadeMaxima);
  if (ec == e::error::exponent_overflow) return "número grande demais";
  if (ec == e::error::illegal_leading_surrogate || ec == e::error::illegal_trailing_surrogate)
    return "par substituto UTF-16 inválido em \\u";
  if (ec == e::error::expected_hex_digit) return "dígito hexadecimal esperado em \\u";
  if (ec == e::error::object_too_large || ec == e::error::array_too_large ||
      ec == e::error::key_too_large || ec == e::error::string_too_large)
    return "valor grande demais";
  return ec.message();
}

bool soEspacos(std::string_view t) {
  return t.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Offset of the first byte that does not start a valid UTF-8 sequence, or npos.
std::size_t primeiroUtf8Invalido(std::string_view s);

Resultado<Valor> ler(std::string_view texto, bool documentoInteiro) {
  if (documentoInteiro && texto.size() > TamanhoMaximo)
    return Falha(fmt::format("JSON inválido: documento maior que {} bytes", TamanhoMaximo));
  if (soEspacos(texto)) return Falha(std::string("JSON inválido: documento vazio"));
  // Editors on Windows like to start a file with a byte-order mark; JSON has
  // none, so the file is refused, but with a message that says why.
  if (texto.starts_with("\xEF\xBB\xBF"))
    return Falha(std::string("JSON inválido: marca de ordem de bytes (BOM) no início (posição 0)"));

  // For the first value of a longer text, only its first TamanhoMaximo bytes
  // are offered; a value that has not ended by then is too large.
  std::string_view oferecido = texto.substr(0, TamanhoMaximo);
  const bool cortado = oferecido.size() < texto.size();

  boost::json::basic_parser<Construtor> p(opcoes());
  error_code ec;
  std::size_t lidos = 0;
  try {
    lidos = p.write_some(cortado, oferecido.data(), oferecido.size(), ec);
  } catch (const std::bad_alloc&) {
    return Falha(std::string("JSON inválido: memória insuficiente para o documento"));
  } catch (const std::exception& ex) {
    return Falha(fmt::format("JSON inválido: {}", ex.what()));
  }
  if (ec) {
    std::size_t pos = posicaoDoErro(oferecido);
    // The parser reports bad UTF-8 as a plain syntax error; say what it is.
    std::size_t u = primeiroUtf8Invalido(oferecido);
    if (u < pos) return Falha(fmt::format("JSON inválido: UTF-8 inválido (posição {})", u));
    return Falha(fmt::format("JSON inválido: {} (posição {})", descrever(ec), pos));
  }
  if (!p.done() || !p.handler().raiz)
    return Falha(fmt::format("JSON inválido: documento maior que {} bytes", TamanhoMaximo));
  if (documentoInteiro && lidos < texto.size())
    return Falha(fmt::format("JSON inválido: texto após o valor (posição {})", lidos));
  return std::move(*p.handler().raiz);
}

}  // namespace

Resultado<Valor> Ler(std::string_view texto) {
  return ler(texto, true);
}
Resultado<Valor> LerPrimeiro(std::string_view texto) {
  return ler(texto, false);
}

// ---------------------------------------------------------------- writing

namespace {

bool continuacao(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences are all invalid).
std::size_t tamanhoUtf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return continuacao(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // U+D800..U+DFFF are not characters
    return b(1) >= lo && b(1) <= hi && continuacao(b(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    return b(1) >= lo && b(1) <= hi && continuacao(b(2)) && continuacao(b(3)) ? 4 : 0;
  }
  return 0;
}

std::size_t primeiroUtf8Invalido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = tamanhoUtf8(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

constexpr char kHex[] = "0123456789abcdef";

// Safe to embed in HTML and in a <script> block: <, >, & and the two
// JavaScript line separators never appear literally.
void escreverTexto(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t inicio = 0;
  auto despejar = [&](std::size_t ate) { out.append(s.data() + inicio, ate - inicio); };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      despejar(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      inicio = ++i;
      continue;
    }
    const std::size_t n = tamanhoUtf8(s, i);
    if (n == 0) {
      // One replacement per bad byte, so a broken sequence never swallows
      // the valid text after it.
      despejar(i);
      out += "\\ufffd";
      inicio = ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      despejar(i);
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      inicio = i;
      continue;
    }
    i += n;
  }
  despejar(s.size());
  out.push_back('"');
}

void escreverReal(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  char buf[64];
  const double a = std::fabs(d);
  const bool cientifica = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d,
                         cientifica ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  if (cientifica) {
    // "1e-07" -> "1e-7": the exponent without padding.
    auto e = t.find('e');
    if (e != std::string_view::npos && e + 3 < t.size() && t[e + 2] == '0') {
      out.append(t.substr(0, e + 2));
      out.append(t.substr(e + 3));
      return;
    }
  }
  out.append(t);
}

void recuar(std::string& out, std::size_t nivel) {
  out.push_back('\n');
  out.append(nivel * 2, ' ');
}

void escrever(std::string& out, const Valor& v, bool indentar, std::size_t nivel) {
  switch (v.tipo()) {
    case Valor::Tipo::Nulo:
      out += "null";
      return;
    case Valor::Tipo::Booleano:
      out += v.booleano() ? "true" : "false";
      return;
    case Valor::Tipo::Inteiro:
      out += fmt::format_int(v.inteiro()).str();
      return;
    case Valor::Tipo::SemSinal:
      out += fmt::format_int(v.semSinal()).str();
      return;
    case Valor::Tipo::Real:
      escreverReal(out, v.real());
      return;
    case Valor::Tipo::Texto:
      escreverTexto(out, v.texto());
      return;
    case Valor::Tipo::Lista: {
      const Lista& l = v.lista();
      if (l.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out.push_back(',');
        if (indentar) recuar(out, nivel + 1);
        escrever(out, l[i], indentar, nivel + 1);
      }
      if (indentar) recuar(out, nivel);
      out.push_back(']');
      return;
    }
    case Valor::Tipo::Objeto: {
      const Objeto& o = v.objeto();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out.push_back(',');
        if (indentar) recuar(out, nivel + 1);
        escreverTexto(out, o[i].first);
        out += indentar ? ": " : ":";
        escrever(out, o[i].second, indentar, nivel + 1);
      }
      if (indentar) recuar(out, nivel);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string Escrever(const Valor& valor, Forma forma) {
  std::string out;
  // Most documents are answers of a few members: one allocation, not one
  // per doubling.
  out.reserve(256);
  escrever(out, valor, forma == Forma::Indentada, 0);
  return out;
}

// ---------------------------------------------------------------- decoding

bool MesmoNome(std::string_view a, std::string_view b) noexcept {
  return ascii::IguaisSemCaixa(a, b);
}

namespace {

const char* nomeDoTipo(const Valor& v) {
  switch (v.tipo()) {
    case Valor::Tipo::Nulo:
      return "null";
    case Valor::Tipo::Booleano:
      return "booleano";
    case Valor::Tipo::Inteiro:
    case Valor::Tipo::SemSinal:
      return "número";
    case Valor::Tipo::Real:
      return "número real";
    case Valor::Tipo::Texto:
      return "texto";
    case Valor::Tipo::Lista:
      return "lista";
    case Valor::Tipo::Objeto:
      return "objeto";
  }
  return "?";
}

Status erroCampo(std::string_view nome, std::string_view esperado, const Valor& v) {
  return Falha(fmt::format("campo \"{}\": {}", nome, erroTipo(esperado, v).Mensagem()));
}

}  // namespace

Erro erroTipo(std::string_view esperado, const Valor& v) {
  return Erro(fmt::format("esperado {}, recebido {}", esperado, nomeDoTipo(v)));
}

Status Atribuir(std::string_view nome, const Valor& v, std::string& campo) {
  if (v.nulo()) return {};
  if (v.tipo() != Valor::Tipo::Texto) return erroCampo(nome, "texto", v);
  campo = v.texto();
  return {};
}

Status Atribuir(std::string_view nome, const Valor& v, bool& campo) {
  if (v.nulo()) return {};
  if (v.tipo() != Valor::Tipo::Booleano) return erroCampo(nome, "booleano", v);
  campo = v.booleano();
  return {};
}

Status Atribuir(std::string_view nome, const Valor& v, std::int64_t& campo) {
  if (v.nulo()) return {};
  if (v.tipo() == Valor::Tipo::SemSinal)
    return Falha(fmt::format("campo \"{}\": número {} fora do intervalo de inteiro de 64 bits",
                             nome, v.semSinal()));
  if (v.tipo() != Valor::Tipo::Inteiro) return erroCampo(nome, "número inteiro", v);
  campo = v.inteiro();
  return {};
}

Status Atribuir(std::string_view nome, const Valor& v, ListaDeTextos& campo) {
  if (v.nulo()) {
    campo = ListaDeTextos{};
    return {};
  }
  if (v.tipo() != Valor::Tipo::Lista) return erroCampo(nome, "lista de textos", v);
  ListaDeTextos nova{true, {}};
  nova.itens.reserve(v.lista().size());
  for (std::size_t i = 0; i < v.lista().size(); ++i) {
    const Valor& e = v.lista()[i];
    std::string item;  // a null element stays an empty text, like any null field
    if (!e.nulo() && e.tipo() != Valor::Tipo::Texto)
      return Falha(
          fmt::format("campo \"{}\": elemento {}: {}", nome, i, erroTipo("texto", e).Mensagem()));
    if (!e.nulo()) item = e.texto();
    nova.itens.push_back(std::move(item));
  }
  campo = std::move(nova);
  return {};
}

Valor ParaValor(const ListaDeTextos& lista) {
  if (!lista.presente) return Valor();
  Lista l;
  l.reserve(lista.itens.size());
  for (const auto& t : lista.itens) l.emplace_back(t);
  return Valor(std::move(l));
}

}  // namespace zunaro::json
