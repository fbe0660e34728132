#pragma once
// Starting desktop programs (browser, file manager) without waiting for them.

#include <functional>
#include <string>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::winui {

// Starts `programa` (looked up on PATH) with `argumentos`, each one argv
// element and never through a shell, and does not wait for it; the child is
// reaped in the background. The error is that of the launch.
Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos);

using LancadorProgramas =
    std::function<Status(const std::string& programa, const std::vector<std::string>& argumentos)>;

// Replaces the launcher behind AbrirURL and AbrirPasta (tests); an empty
// function restores IniciarProcesso.
void DefinirLancadorProgramas(LancadorProgramas lancador);

}  // namespace zunaro::winui
