#pragma once
// The one place that knows every vendor: the entry calls this first thing,
// before any other thread exists.

namespace zunaro::identificacao {

// Installs the provider that builds, on every call, a new list of the five
// vendor adapters in the order they are tried: Suprema, DigitalPersona, HID,
// SecuGen, ZKTeco.
void registrarAdaptersBiometricos();

}  // namespace zunaro::identificacao
