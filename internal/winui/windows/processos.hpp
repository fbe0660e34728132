#pragma once
// Starting processes on Windows (the platform code of this package only):
// the programs of Windows itself named by their full path in the system's own
// folders, and the creator of processes passed in, so that tests see exactly
// which program and which command line would start.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "erro/erro.hpp"
#include "processos/windows/processos.hpp"

namespace zunaro::winui {

using Processo = processos::Processo;
using PedidoProcesso = processos::Pedido;

// processos::Criar, or what a test puts in its place.
using CriadorProcessos = std::function<Resultado<Processo>(const PedidoProcesso&)>;

// The full path of one of the Windows programs the agent starts ("rundll32"
// in the system folder, "explorer.exe" in the Windows folder), never from
// the search path or the working folder, where anybody's file could come
// first. Any other name is refused.
Resultado<std::wstring> ProgramaDoSistema(std::string_view nome);

// IniciarProcesso (winui/processos.hpp) with the process made by `criar`.
Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos,
                       const CriadorProcessos& criar);

}  // namespace zunaro::winui
