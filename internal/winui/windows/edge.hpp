#pragma once
// The parts of the Edge window host that the tests check one by one.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "erro/erro.hpp"
#include "winui/janelas.hpp"
#include "winui/windows/processos.hpp"

namespace zunaro::winui {

// msedge.exe from its App Paths registration (the user's, then the
// machine's): a full path to a file that exists.
Resultado<std::wstring> LocalizarEdge();

// The profile folder of a window key, under the user's local application
// data (it never roams: a browser profile is this machine's cache).
Resultado<std::filesystem::path> PerfilEdge(std::string_view chave);

// How Edge is started for `espec`: its full path, the command line and its
// own folder as the working one (no job).
PedidoProcesso PedidoEdge(const std::wstring& edge, const std::filesystem::path& perfil,
                          const EspecJanela& espec);

// The process that holds the profile folder now, if any.
Resultado<Processo> DonoDoPerfilEdge(const std::filesystem::path& perfil);

// Hands a page to the user's default browser (AbrirURL).
using AbridorEndereco = std::function<Status(std::string_view endereco)>;

// The Edge windows' launcher (LancadorDoSistema's, and LancadorComAuxiliar's
// with `edge` as Edge's full path instead of App Paths' answer), starting
// Edge with `criar` and handing a page that Edge cannot show to
// `abrirNoNavegador`. Its processes are in a job of its own, which ends them
// with the launcher.
std::shared_ptr<LancadorJanelas> NovoLancadorEdge(std::string edge, CriadorProcessos criar,
                                                  AbridorEndereco abrirNoNavegador);

}  // namespace zunaro::winui
