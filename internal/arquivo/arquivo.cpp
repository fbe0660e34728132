/*
 * Supplies the platform-independent part of durable writing: the default hook that injects no
 * failures, and the naming of temporary files. A name is built around a fresh suffix, and the
 * recognizer takes the same shape apart from its end, so the two must change together.
 */
#include "arquivo/arquivo.hpp"

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "arquivo/temporario.hpp"

namespace zunaro::arquivo {

namespace {

class Reais final : public Chamadas {
 public:
  std::optional<int> Falhar(Chamada) override { return std::nullopt; }
};

}  // namespace

Chamadas& ChamadasReais() {
  // Never destroyed: files may still be written while static destructors
  // of other units run at exit.
  static Reais* reais = new Reais();
  return *reais;
}

namespace temporario {

std::string Sufixo() {
  static std::atomic<std::uint64_t> contador{0};
  thread_local std::mt19937_64 gerador{
      (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
      static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
  // The count is shared by all threads and the multiplier is odd, so two generators that yield the
  // same value still give different suffixes.
  std::uint64_t v = gerador() ^ (contador.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(kDigitosSufixo, '0');
  // Filled from the last digit back, so leading zeros stay: 0x2f gives fourteen zeros, then "2f".
  for (int i = static_cast<int>(kDigitosSufixo) - 1; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    v >>= 4;
  }
  return s;
}

std::string Nome(std::string_view nomeDestino) {
  std::string nome = ".";
  nome += nomeDestino;
  nome += '.';
  nome += Sufixo();
  nome += kExtensao;
  return nome;
}

}  // namespace temporario

bool EhTemporario(std::string_view nome) {
  using temporario::kDigitosSufixo;
  using temporario::kExtensao;
  // "." + at least one character + "." + digits + ".tmp"
  if (nome.size() < 1 + 1 + 1 + kDigitosSufixo + kExtensao.size()) return false;
  if (nome.front() != '.' || !nome.ends_with(kExtensao)) return false;
  nome.remove_suffix(kExtensao.size());
  // Cannot underflow: the length check above leaves at least 19 characters here.
  const std::string_view digitos = nome.substr(nome.size() - kDigitosSufixo);
  for (char c : digitos) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  nome.remove_suffix(kDigitosSufixo);
  // For ".a.0123456789abcdef.tmp" what remains is ".a."; dots inside the destination's name are
  // accepted.
  return nome.back() == '.' && nome.size() >= 3;
}

}  // namespace zunaro::arquivo
