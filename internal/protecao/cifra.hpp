#pragma once
// Package-private: the AES-256-GCM sealing behind the platform protectors and
// the base64 used for stored texts. Not for other packages.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::protecao::cifra {

inline constexpr std::size_t kTamanhoChave = 32;
inline constexpr std::size_t kTamanhoNonce = 12;
inline constexpr std::size_t kTamanhoTag = 16;

using Chave = std::array<std::uint8_t, kTamanhoChave>;

// prefixo + base64(nonce || ciphertext || tag), with prefixo as the
// additional authenticated data, so a value cannot be passed off as one
// sealed under the other key's prefix.
Resultado<std::string> Selar(const Chave& chave, std::string_view claro,
                             std::string_view prefixo = kPrefixo);
// The inverse; fails on anything that does not start with `prefixo` or does
// not authenticate under `chave`.
Resultado<std::string> Abrir(const Chave& chave, std::string_view protegido,
                             std::string_view prefixo = kPrefixo);

// Cryptographically random bytes.
Status Aleatorio(std::uint8_t* destino, std::size_t tamanho);

// Standard alphabet with padding; Decodificar rejects anything else.
std::string Base64(std::string_view bytes);
std::optional<std::string> DeBase64(std::string_view texto);

}  // namespace zunaro::protecao::cifra
