#pragma once
// Start with the user's session: the platform's own way of starting the
// agent at logon (Linux: an XDG autostart entry, see linux/autostart.hpp;
// Windows: the per-user Run key, see windows/autostart.hpp).

#include "erro/erro.hpp"

namespace zunaro::autostart {

// Registers the running executable. Errors: "localizar caminho do
// executável: %w", "abrir chave de inicialização automática: %w" (the place
// of the registration cannot be found or created), or the write's own error.
Status Habilitar();
// Removes the registration; a missing one is success. Other failures:
// "remover entrada de inicialização automática: %w".
Status Desabilitar();
// True when the registration exists and names a program to start. Where it
// points is not checked.
bool EstaHabilitado();

}  // namespace zunaro::autostart
