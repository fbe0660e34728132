#pragma once
// Where the agent's private files (the desktop module, the window helper)
// are, found from the executable's own path and nothing else: not the search
// path, not the environment, not the working folder.

#include <filesystem>

#include "erro/erro.hpp"

namespace zunaro::winui {

// Installed, the agent is <prefixo>/bin/zunaro-ponto-agente and its private
// files are in <prefixo>/libexec/zunaro-ponto-agente, where Debian keeps a
// program's own helpers (nothing of them belongs on the search path). Run
// from any other folder (a build folder) they are beside it.
std::filesystem::path PastaPrivadaDe(const std::filesystem::path& executavel);

// PastaPrivadaDe for the running executable.
Resultado<std::filesystem::path> PastaPrivada();

}  // namespace zunaro::winui
