#pragma once
// The certificate and key of the loopback HTTPS service. The pair lives in
// "tls/agente.crt" and "tls/agente.key" under the agent's data directory; it
// is reused across starts while it has comfortably more than a month of
// validity left, and replaced as a whole otherwise.
//
// Browsers trust the certificate itself, so a crash or a power cut while the
// pair is being replaced must leave a pair that works, the old one or the
// new one, never a certificate beside a key that is not its own (which would
// make the next start generate a third pair nobody trusts). The new key is
// first kept in "tls/agente.key.novo"; tlsutil.cpp tells how that file lets
// the next start finish a replacement that stopped half-way.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "erro/erro.hpp"

namespace zunaro::tlsutil {

// A loaded and checked pair: the private key matches the first certificate.
struct ParDeChaves {
  // DER of each certificate, leaf first (ours holds exactly one).
  std::vector<std::string> cadeia;
  // DER of the private key as stored (SEC 1 for the pairs we generate).
  std::string chaveDer;
  // The same material as PEM text, ready for a TLS context that loads a
  // certificate chain and a private key from memory.
  std::string certificadoPem;
  std::string chavePem;
};

// Loads the pair left by an earlier start (finishing a replacement that a
// crash interrupted), or generates and stores a new one when there is no
// usable pair or 30 days or less of validity remain. A file that exists but
// cannot be read is an error, never a reason to replace the pair.
Resultado<ParDeChaves> ObterCertificado(const std::filesystem::path& pastaDeDados);

namespace detalhe {

using Instante = std::chrono::system_clock::time_point;

// The same operations with the clock given, so that tests can place "now"
// anywhere in a certificate's life, and the file calls (arquivo::Chamadas).
Resultado<ParDeChaves> ObterCertificado(const std::filesystem::path& pastaDeDados, Instante agora,
                                        arquivo::Chamadas& ch = arquivo::ChamadasReais());
bool aindaValido(const ParDeChaves& par);
bool aindaValido(const ParDeChaves& par, Instante agora);
// Generates a pair and stores it over the two files, the key passing first
// through the file named after the key's with ".novo" appended.
Status gerarAutoAssinado(const std::filesystem::path& certificado,
                         const std::filesystem::path& chave);
Status gerarAutoAssinado(const std::filesystem::path& certificado,
                         const std::filesystem::path& chave, Instante agora,
                         arquivo::Chamadas& ch = arquivo::ChamadasReais());
// Reads the two files as they are, with no repair.
Resultado<ParDeChaves> carregarPar(const std::filesystem::path& certificado,
                                   const std::filesystem::path& chave,
                                   arquivo::Chamadas& ch = arquivo::ChamadasReais());

}  // namespace detalhe

// What this package needs from the operating system (<plataforma>/tlsutil.cpp).
namespace plataforma {

// The instant two calendar years after `segundos` (seconds since the epoch)
// in the local calendar: same month, day and time of day, with a day that
// does not exist in the target year carried over as the calendar does
// (29 February becomes 1 March).
Resultado<std::int64_t> doisAnosDepoisNoCalendarioLocal(std::int64_t segundos);

}  // namespace plataforma

}  // namespace zunaro::tlsutil
