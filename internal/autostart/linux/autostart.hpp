#pragma once
// Start with the session, Linux form: an XDG autostart entry,
// <configuration folder>/autostart/ZunaroPontoAgente.desktop (the folder of
// pastas::Configuracao, default ~/.config), whose Exec line starts the
// running executable. EstaHabilitado is true when the entry's
// [Desktop Entry] group has a non-empty Exec value.

#include <filesystem>
#include <functional>

#include "autostart/autostart.hpp"

namespace zunaro::autostart {

// Where the entry goes and what it starts. Habilitar, Desabilitar and
// EstaHabilitado without arguments use LocaisDoSistema(); tests give their
// own.
struct Locais {
  // Full path of the running executable.
  std::function<Resultado<std::filesystem::path>()> executavel;
  // The user's configuration folder.
  std::function<Resultado<std::filesystem::path>()> pastaConfig;
};
Locais LocaisDoSistema();
Status Habilitar(const Locais& locais);
Status Desabilitar(const Locais& locais);
bool EstaHabilitado(const Locais& locais);

}  // namespace zunaro::autostart
