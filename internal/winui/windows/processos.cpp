// Launches of the browser and the file manager on Windows are not there yet:
// they fail at once and start nothing. In particular no program name is
// looked up on the search path, where a folder of the user's (or the
// current one) could put another program first.

#include <string>
#include <vector>

#include "winui/processos.hpp"

namespace zunaro::winui {

Status IniciarProcesso(const std::string& programa, const std::vector<std::string>&) {
  return Falha("iniciar " + programa + ": ainda não disponível no Windows");
}

}  // namespace zunaro::winui
