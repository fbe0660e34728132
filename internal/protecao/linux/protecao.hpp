#pragma once
// The Linux protector.

#include <chrono>
#include <filesystem>
#include <memory>

#include "erro/erro.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::protecao {

// One random 256-bit key per user.
//
// The key file (ArquivoChavePadrao by default; folder 0700, file 0600) always
// decides where the key lives, and is written once, atomically, by whoever
// creates it first:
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
// ProtetorDoSistema() uses the default key file and the Secret Service.
// The default key file: zunaro-ponto-agente/chave-protecao in the user's
// configuration folder (pastas::Configuracao: $XDG_CONFIG_HOME or
// $HOME/.config).
Resultado<std::filesystem::path> ArquivoChavePadrao();

}  // namespace zunaro::protecao
