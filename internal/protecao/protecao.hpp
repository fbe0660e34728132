#pragma once
// Secrets at rest (the terminal token in config.json, the PIN in queue files).
// A protected value is stored as text that starts with a short versioned
// prefix, so a reader can tell it from a value somebody wrote in clear, which
// is accepted as it is and protected at the next write.
//
// Stored form on Linux: a prefix + base64 (standard alphabet, padded) of
//   12-byte random nonce || AES-256-GCM ciphertext || 16-byte tag,
// with the prefix itself as additional authenticated data. The ciphertext has
// the length of the clear value. The prefix names the key: "zp1:" the user's
// key, "zp1r:" the reserve key (see linux/protecao.hpp).
//
// Stored form on Windows: "zpw1:" + base64 of the blob that the Data
// Protection API (CryptProtectData, current user) makes (see
// windows/protecao.hpp). A value protected on one platform is recognised as
// protected on the other and refused there, never taken for a clear value.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::protecao {

// The text every protected value begins with; the version lets a later
// scheme coexist with values already on disk.
inline constexpr std::string_view kPrefixo = "zp1:";
// A value protected with the reserve key, used while the user's key cannot
// be reached.
inline constexpr std::string_view kPrefixoReserva = "zp1r:";
// A value protected by Windows' Data Protection API for the current user.
inline constexpr std::string_view kPrefixoWindows = "zpw1:";

// True for a text that starts with any of the prefixes.
bool EstaProtegido(std::string_view texto) noexcept;

// The platform's protection facility: one implementation per platform, a fake
// in tests. Implementations are safe for concurrent use.
class Protetor {
 public:
  virtual ~Protetor() = default;
  // Returns the platform's prefix (kPrefixo or kPrefixoReserva on Linux,
  // kPrefixoWindows on Windows) followed by the protected form of `claro`.
  virtual Resultado<std::string> Proteger(std::string_view claro) const = 0;
  // Takes a text that starts with one of the prefixes and returns the clear
  // value; a value of another platform's prefix fails.
  virtual Resultado<std::string> Desproteger(std::string_view protegido) const = 0;
};

// A value as it is stored, through `protetor`. Proteger of "" gives "" (an
// empty secret stays visibly empty). Desproteger of a text without either
// prefix gives the text itself (a value written in clear).
Resultado<std::string> Proteger(const Protetor& protetor, std::string_view claro);
Resultado<std::string> Desproteger(const Protetor& protetor, std::string_view armazenado);

// The platform's protector with its default settings (see
// linux/protecao.hpp and windows/protecao.hpp).
Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema();

}  // namespace zunaro::protecao
