#pragma once
// Package-private: the names of the temporary files EscreverDuravel makes
// when the caller gives none, "." + destination name + "." + 16 lower-case
// hexadecimal digits + ".tmp".

#include <cstddef>
#include <string>
#include <string_view>

namespace zunaro::arquivo::temporario {

inline constexpr std::size_t kDigitosSufixo = 16;
inline constexpr std::string_view kExtensao = ".tmp";

// A fresh run of kDigitosSufixo digits: random per process and thread, with a
// counter so two calls never repeat one.
std::string Sufixo();

// "." + nomeDestino + "." + Sufixo() + ".tmp".
std::string Nome(std::string_view nomeDestino);

}  // namespace zunaro::arquivo::temporario
