#pragma once
// How much of the loaded modules' code is resident (linux/, windows/).

#include <optional>

namespace zunaro::teste {

// kB of file-backed executable pages mapped in this process; nullopt where
// the platform (or Wine) cannot tell.
std::optional<long> CodigoResidenteKb();

// Reads one byte of every page of those mappings, so that all of them are
// resident (a baseline that does not depend on what ran before).
void TocarCodigo();

}  // namespace zunaro::teste
