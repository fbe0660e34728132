#pragma once
// Starting desktop programs (browser, file manager) without waiting for them.

#include <functional>
#include <string>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::winui {

// Starts `programa` with `argumentos`, each one argument of the child and
// never through a shell, and does not wait for it. Linux: looked up on PATH,
// the child reaped in the background. Windows: only Windows' own programs
// (windows/processos.hpp), by their full path in the system's folders, each
// argument quoted by the Windows rules. The error is that of the launch.
Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos);

using LancadorProgramas =
    std::function<Status(const std::string& programa, const std::vector<std::string>& argumentos)>;

// Replaces the launcher behind AbrirURL and AbrirPasta (tests); an empty
// function restores IniciarProcesso.
void DefinirLancadorProgramas(LancadorProgramas lancador);

}  // namespace zunaro::winui
