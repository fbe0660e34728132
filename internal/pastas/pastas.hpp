#pragma once
// The user's own folders, as the platform names them: where the agent keeps
// its data, its settings and what lives only while the user is logged in.
// Nothing is created here; each caller adds its own subfolder and creates it.
//
// Linux (the XDG base directories):
//   Dados        $XDG_DATA_HOME when absolute, else $HOME/.local/share; an
//                unset, empty or relative HOME is an error.
//   Configuracao $XDG_CONFIG_HOME when absolute, else $HOME/.config, else the
//                home folder of the user's account entry plus .config.
//   Execucao     $XDG_RUNTIME_DIR when set and not empty; an error otherwise
//                (there is no safe default: callers pick their own fallback).

#include <filesystem>

#include "erro/erro.hpp"

namespace zunaro::pastas {

Resultado<std::filesystem::path> Dados();
Resultado<std::filesystem::path> Configuracao();
Resultado<std::filesystem::path> Execucao();

}  // namespace zunaro::pastas
