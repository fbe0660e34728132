#pragma once
// Package-private: the AES-256-GCM sealing behind the platform protectors and
// the base64 used for stored texts. Not for other packages.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::protecao::cifra {

inline constexpr std::size_t kTamanhoChave = 32;
inline constexpr std::size_t kTamanhoNonce = 12;
inline constexpr std::size_t kTamanhoTag = 16;

using Chave = std::array<std::uint8_t, kTamanhoChave>;

// kPrefixo + base64(nonce || ciphertext || tag), with kPrefixo as the
// additional authenticated data.
Resultado<std::string> Selar(const Chave& chave, std::string_view claro);
// The inverse; fails on anything that does not authenticate under `chave`.
Resultado<std::string> Abrir(const Chave& chave, std::string_view protegido);

// Cryptographically random bytes.
Status Aleatorio(std::uint8_t* destino, std::size_t tamanho);

// Standard alphabet with padding; Decodificar rejects anything else.
std::string Base64(std::string_view bytes);
std::optional<std::string> DeBase64(std::string_view texto);

}  // namespace zunaro::protecao::cifra
