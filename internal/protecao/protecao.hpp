#pragma once
// Secrets at rest (the terminal token in config.json, the PIN in queue files).
// A protected value is stored as text that starts with a short versioned
// prefix, so a reader can tell it from a value somebody wrote in clear, which
// is accepted as it is and protected at the next write.
//
// Stored form: a prefix + base64 (standard alphabet, padded) of
//   12-byte random nonce || AES-256-GCM ciphertext || 16-byte tag,
// with the prefix itself as additional authenticated data. The ciphertext has
// the length of the clear value. The prefix names the key: "zp1:" the user's
// key, "zp1r:" the reserve key (see ProtetorDoSistema).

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

// True for a text that starts with either prefix.
bool EstaProtegido(std::string_view texto) noexcept;

// The platform's protection facility: one implementation per platform, a fake
// in tests. Implementations are safe for concurrent use.
class Protetor {
 public:
  virtual ~Protetor() = default;
  // Returns kPrefixo (or kPrefixoReserva) followed by the protected form of
  // `claro`.
  virtual Resultado<std::string> Proteger(std::string_view claro) const = 0;
  // Takes a text that starts with kPrefixo or kPrefixoReserva and returns the
  // clear value.
  virtual Resultado<std::string> Desproteger(std::string_view protegido) const = 0;
};

// A value as it is stored, through `protetor`. Proteger of "" gives "" (an
// empty secret stays visibly empty). Desproteger of a text without either
// prefix gives the text itself (a value written in clear).
Resultado<std::string> Proteger(const Protetor& protetor, std::string_view claro);
Resultado<std::string> Desproteger(const Protetor& protetor, std::string_view armazenado);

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
// file is never replaced, so the values already stored stay readable with it.
// To start over with a new key, delete the file (values protected with the
// old key become unreadable).
//
// A key that lives in the Secret Service may not be reachable today (the
// keyring is still locked after an automatic login, the service is gone or
// hangs). Protecting a new value must not wait for it: a punch that cannot be
// stored is lost. Proteger then uses the reserve key, kept in the file
// "<key file>-reserva" beside the key file ("zpk1 arquivo <base64 key>\n",
// 0600, created exclusively on first need and never replaced), and the value
// carries kPrefixoReserva. Desproteger picks the key by the prefix; a value
// under the Secret Service key stays unreadable (an error, retried later)
// until the keyring answers again. Any other fault of the key file (unreadable,
// invalid) still fails: it is not a keyring that will come back.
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
