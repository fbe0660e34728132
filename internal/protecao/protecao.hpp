#pragma once
// Secrets at rest (the terminal token in config.json, the PIN in queue files).
// A protected value is stored as text that starts with a short versioned
// prefix, so a reader can tell it from a value somebody wrote in clear, which
// is accepted as it is and protected at the next write.
//
// Stored form: "zp1:" + base64 (standard alphabet, padded) of
//   12-byte random nonce || AES-256-GCM ciphertext || 16-byte tag,
// with "zp1:" itself as additional authenticated data. The ciphertext has the
// length of the clear value.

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

bool EstaProtegido(std::string_view texto) noexcept;

// The platform's protection facility: one implementation per platform, a fake
// in tests. Implementations are safe for concurrent use.
class Protetor {
 public:
  virtual ~Protetor() = default;
  // Returns kPrefixo followed by the protected form of `claro`.
  virtual Resultado<std::string> Proteger(std::string_view claro) const = 0;
  // Takes a text that starts with kPrefixo and returns the clear value.
  virtual Resultado<std::string> Desproteger(std::string_view protegido) const = 0;
};

// The process-wide protector, installed by the entry (or by a test) before
// anything is loaded or saved.
void Instalar(std::shared_ptr<const Protetor> protetor);

// Through the installed protector. Proteger of "" gives "" (an empty secret
// stays visibly empty). Desproteger of a text without kPrefixo gives the text
// itself (a value written in clear). Without an installed protector both
// fail rather than write or read a secret in the clear by accident.
Resultado<std::string> Proteger(std::string_view claro);
Resultado<std::string> Desproteger(std::string_view armazenado);

// The platform implementation. Linux: one random 256-bit key per user.
//
// The file $XDG_CONFIG_HOME/zunaro-ponto-agente/chave-protecao (default
// ~/.config; folder 0700, file 0600) always decides where the key lives, and
// is written once, atomically, by whoever creates it first:
//   "zpk1 arquivo <base64 key>\n"  the key is in the file itself;
//   "zpk1 chaveiro <id>\n"         the key is in the Secret Service, in an item
//                                  of schema "br.com.morvedi.ZunaroPontoAgente"
//                                  with attributes uso="chave-protecao", id=<id>.
// When the file is missing, a new key goes to the Secret Service if it answers
// within the time limit and its default collection is already unlocked
// (nothing ever prompts or unlocks), otherwise into the file. Once written, the
// file is never replaced: a key that lives in the Secret Service and cannot be
// reached today makes protection fail (and retry later) instead of silently
// starting a new key that would leave the values already stored unreadable. To
// start over with a new key, delete the file (values protected with the old
// key become unreadable).
//
// The key is looked up at the first Proteger/Desproteger, not here, so the
// keyring being slow or still locked at login does not stop the start-up; a
// failed lookup is remembered for a few seconds, then tried again.
struct Opcoes {
  std::filesystem::path arquivoChave;              // the file described above
  bool usarChaveiro = true;                        // false: never talk to the Secret Service
  std::chrono::milliseconds limiteChaveiro{2000};  // per Secret Service exchange
};
Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema(Opcoes opcoes);
// With the default key file and the Secret Service.
Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema();
// $XDG_CONFIG_HOME (or $HOME/.config)/zunaro-ponto-agente/chave-protecao.
Resultado<std::filesystem::path> ArquivoChavePadrao();

}  // namespace zunaro::protecao
