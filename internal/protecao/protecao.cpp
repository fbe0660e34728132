/*
 * Turns secrets into prefixed text and back, with AES-256-GCM sealing through OpenSSL and a strict
 * Base64 codec. The free functions settle the cases that need no key, empty or clear text, and
 * pass the rest to a Protetor. The cifra functions hold no key of their own: the caller supplies
 * key and prefix, and Abrir succeeds only with the pair that Selar was given.
 */
#include "protecao/protecao.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "protecao/cifra.hpp"

namespace zunaro::protecao {

namespace {

// Reports the oldest queued OpenSSL error, then empties the queue so that leftovers cannot be
// blamed on a later failure. With nothing queued, the text is just the operation.
Erro erroOpenSSL(std::string_view operacao) {
  unsigned long codigo = ERR_get_error();
  ERR_clear_error();
  std::string texto(operacao);
  if (codigo != 0) {
    char buf[256];
    ERR_error_string_n(codigo, buf, sizeof buf);
    texto += ": ";
    texto += buf;
  }
  return Erro(std::move(texto));
}

// Frees the context on every return path, early failures included.
struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

// Looked up once: the legacy getter makes OpenSSL search its providers for
// the implementation on every init, which costs more than sealing a PIN.
const EVP_CIPHER* aesGcm() {
  // A null fetch result is kept too, and each call then falls back to the legacy getter. The
  // fetched cipher is shared and never freed.
  static EVP_CIPHER* const buscada = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return buscada ? buscada : EVP_aes_256_gcm();
}

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as well, which is how DeBase64 refuses padding in a wrong place.
int valorBase64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// No prefix is the beginning of another: "zp1r:" differs from "zp1:" at the fourth character, so
// the order of the tests does not matter.
bool EstaProtegido(std::string_view texto) noexcept {
  return texto.starts_with(kPrefixo) || texto.starts_with(kPrefixoReserva) ||
         texto.starts_with(kPrefixoWindows);
}

Resultado<std::string> Proteger(const Protetor& protetor, std::string_view claro) {
  if (claro.empty()) return std::string();
  return protetor.Proteger(claro);
}

Resultado<std::string> Desproteger(const Protetor& protetor, std::string_view armazenado) {
  if (!EstaProtegido(armazenado)) return std::string(armazenado);
  return protetor.Desproteger(armazenado);
}

namespace cifra {

// On failure the contents of destino must not be used as a nonce or key.
Status Aleatorio(std::uint8_t* destino, std::size_t tamanho) {
  if (RAND_bytes(destino, static_cast<int>(tamanho)) != 1) {
    return Falha(erroOpenSSL("gerar bytes aleatórios"));
  }
  return {};
}

std::string Base64(std::string_view bytes) {
  std::string r;
  r.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    r += kAlfabeto[(v >> 18) & 63];
    r += kAlfabeto[(v >> 12) & 63];
    r += kAlfabeto[(v >> 6) & 63];
    r += kAlfabeto[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". For "M" (0x4D), v is
  // 0x4D0000, the indexes are 19 and 16, and the result is "TQ==".
  if (std::size_t resto = bytes.size() - i; resto > 0) {
    unsigned v = b(i) << 16;
    if (resto == 2) v |= b(i + 1) << 8;
    r += kAlfabeto[(v >> 18) & 63];
    r += kAlfabeto[(v >> 12) & 63];
    r += resto == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

// Strict decoder: whitespace, missing padding and foreign characters give nullopt, while empty
// text decodes to an empty string.
std::optional<std::string> DeBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  std::string r;
  r.reserve(texto.size() / 4 * 3);
  for (std::size_t i = 0; i < texto.size(); i += 4) {
    const bool ultimo = i + 4 == texto.size();
    int v[4];
    int preenchimento = 0;
    for (int k = 0; k < 4; ++k) {
      char c = texto[i + static_cast<std::size_t>(k)];
      // Padding counts only in the last two places of the last group; elsewhere '=' falls through
      // and is refused.
      if (c == '=' && ultimo && k >= 2) {
        ++preenchimento;
        v[k] = 0;
        continue;
      }
      if (preenchimento > 0) return std::nullopt;  // data after padding
      v[k] = valorBase64(c);
      if (v[k] < 0) return std::nullopt;
    }
    unsigned bloco = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                     (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // Bits beyond the last byte must be zero, so each value has one spelling.
    if ((preenchimento == 1 && (bloco & 0xFF) != 0) ||
        (preenchimento == 2 && (bloco & 0xFFFF) != 0)) {
      // "TR==" stops here: R is 17, which leaves 0x1000 in the low 16 bits, while "TQ==" leaves
      // zero.
      return std::nullopt;
    }
    r += static_cast<char>((bloco >> 16) & 0xFF);
    if (preenchimento < 2) r += static_cast<char>((bloco >> 8) & 0xFF);
    if (preenchimento < 1) r += static_cast<char>(bloco & 0xFF);
  }
  return r;
}

// Fills one buffer with nonce, ciphertext and tag in place, then encodes it. The nonce is drawn
// anew on each call because repeating one under the same key breaks GCM; equal clear values
// therefore give different texts.
Resultado<std::string> Selar(const Chave& chave, std::string_view claro, std::string_view prefixo) {
  std::string bruto(kTamanhoNonce + claro.size() + kTamanhoTag, '\0');
  auto* saida = reinterpret_cast<unsigned char*>(bruto.data());
  if (auto s = Aleatorio(saida, kTamanhoNonce); !s)
    return Falha(Envolver("proteger valor", s.error()));

  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0, fim = 0;
  // The order is fixed: the prefix goes in first, with a null output, as authenticated data; then
  // the clear value; the tag exists only after Final. The second update overwrites n, so Final's
  // offset counts ciphertext alone.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), aesGcm(), nullptr, chave.data(), saida) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, u8(prefixo), static_cast<int>(prefixo.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), saida + kTamanhoNonce, &n, u8(claro),
                        static_cast<int>(claro.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), saida + kTamanhoNonce + n, &fim) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTamanhoTag),
                          saida + kTamanhoNonce + claro.size()) != 1) {
    return Falha(erroOpenSSL("proteger valor"));
  }
  std::string r(prefixo);
  r += Base64(bruto);
  OPENSSL_cleanse(bruto.data(), bruto.size());
  return r;
}

Resultado<std::string> Abrir(const Chave& chave, std::string_view protegido,
                             std::string_view prefixo) {
  if (!protegido.starts_with(prefixo)) return Falha("desproteger valor: formato desconhecido");
  auto bruto = DeBase64(protegido.substr(prefixo.size()));
  // The minimum is 12 + 16 = 28 bytes, which is a sealed empty value. This check also keeps the
  // subtraction for tamanho from wrapping.
  if (!bruto || bruto->size() < kTamanhoNonce + kTamanhoTag) {
    return Falha("desproteger valor: formato inválido");
  }
  const auto* entrada = reinterpret_cast<const unsigned char*>(bruto->data());
  const std::size_t tamanho = bruto->size() - kTamanhoNonce - kTamanhoTag;
  std::string claro(tamanho, '\0');
  auto* saida = reinterpret_cast<unsigned char*>(claro.data());

  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0, fim = 0;
  // Mirrors Selar: same prefix as authenticated data, and the tag must be set before Final, which
  // compares it.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), aesGcm(), nullptr, chave.data(), entrada) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, u8(prefixo), static_cast<int>(prefixo.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), saida, &n, entrada + kTamanhoNonce, static_cast<int>(tamanho)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTamanhoTag),
                          const_cast<unsigned char*>(entrada + kTamanhoNonce + tamanho)) != 1) {
    return Falha(erroOpenSSL("desproteger valor"));
  }
  // Until this succeeds, claro holds unauthenticated bytes, so they are wiped and not returned. A
  // wrong key, a changed prefix and altered data all end here and cannot be told apart.
  if (EVP_DecryptFinal_ex(ctx.get(), saida + n, &fim) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(claro.data(), claro.size());
    return Falha("desproteger valor: o valor não confere com a chave de proteção");
  }
  return claro;
}

}  // namespace cifra

}  // namespace zunaro::protecao
