#pragma once
// A console program run to its end with its standard output collected, for
// the device query. Windows only; no Windows header here.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"
#include "leitores/leitores.hpp"

namespace zunaro::leitores::processo {

// Starts `programa` (a full path; the search path is never consulted) with
// `argumentos`, standard input and standard error on the null device and
// standard output on a pipe of ours, and waits for it to end. The output is
// read with overlapped I/O, so the wait also watches `ctx`: when it ends
// first, or when the output passes `limiteSaida` bytes, the program (and
// whatever it started) is ended and the call fails. The child inherits only
// its three standard handles; the output pipe is open to this user alone.
Resultado<SaidaDoPrograma> Executar(const std::filesystem::path& programa,
                                    const std::vector<std::string>& argumentos,
                                    const std::shared_ptr<contexto::Contexto>& ctx,
                                    std::size_t limiteSaida);

// Windows PowerShell in the system folder (GetSystemDirectoryW), never the
// one the search path would find first.
Resultado<std::filesystem::path> CaminhoPowerShell();

}  // namespace zunaro::leitores::processo
