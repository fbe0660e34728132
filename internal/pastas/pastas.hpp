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
//
// Windows (the shell's known folders, SHGetKnownFolderPath, which follows a
// redirected folder):
//   Dados        the roaming application-data folder (FOLDERID_RoamingAppData,
//                %APPDATA%), which moves with a roaming profile.
//   Configuracao the same folder: Windows keeps a user's settings with the
//                user's data and has no separate place for them.
//   Execucao     the local application-data folder (FOLDERID_LocalAppData),
//                which never roams: this machine's state of the user. Windows
//                has no folder that lives only while the user is logged in.
//   Each is an error only when the shell cannot name it.

#include <filesystem>

#include "erro/erro.hpp"

namespace zunaro::pastas {

Resultado<std::filesystem::path> Dados();
Resultado<std::filesystem::path> Configuracao();
Resultado<std::filesystem::path> Execucao();

}  // namespace zunaro::pastas
