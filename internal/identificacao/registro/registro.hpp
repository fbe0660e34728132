#pragma once
// The one place that knows every vendor: the entry builds the agent's adapter
// list provider from here.

#include "identificacao/identificacao.hpp"

namespace zunaro::identificacao {

// The provider that builds, on every call, a new list of the five vendor
// adapters in the order they are tried: Suprema, DigitalPersona, HID,
// SecuGen, ZKTeco.
Provedor ProvedorDosFabricantes();

}  // namespace zunaro::identificacao
