#pragma once
// Child processes of the agent's desktop launches (Linux side only).

#include <string>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::winui {

// posix_spawn of argv[0] (looked up on PATH when `procurar`), never through
// a shell. The child starts with a clean signal mask and default handlers
// (the agent blocks its stop signals in every thread, and a child would keep
// that), no descriptors beyond 0-2, and `entrada` as its standard input when
// it is not -1. Returns the child's pid.
Resultado<int> iniciarFilho(const std::vector<std::string>& argv, bool procurar, int entrada);

// Blocks until the child ends; its exit status, or -1 when a signal ended it.
int aguardarFilho(int pid);

}  // namespace zunaro::winui
