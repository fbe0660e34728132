#pragma once
// The Windows protector: the Data Protection API for the current user
// (CryptProtectData / CryptUnprotectData, no prompt ever). Windows keeps the
// key with the user's account, so there is no key file of ours: a value can
// be read back by the same user on this machine (and, with a roaming
// profile, on the user's other machines), by nobody else.
//
// Stored form: kPrefixoWindows ("zpw1:") + base64 (standard alphabet,
// padded) of the blob CryptProtectData returns. The blob is bound to an
// entropy text of ours as well, so another program of the same user that
// asks DPAPI for our values without it gets nothing.
//
// When DPAPI fails, Proteger fails: a secret is never written in the clear
// instead. A value that DPAPI refuses (another user's, damaged, another
// entropy) and a value of another platform's prefix fail Desproteger.

#include <memory>
#include <string>
#include <string_view>

#include "erro/erro.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::protecao {

inline constexpr std::string_view kEntropiaPadrao = "ZunaroPontoAgente/zpw1";

struct Opcoes {
  // Bytes mixed into every blob; a blob made with other bytes is refused.
  std::string entropia{kEntropiaPadrao};
};
Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema(Opcoes opcoes);

}  // namespace zunaro::protecao
