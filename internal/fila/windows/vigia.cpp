// No folder watch on Windows yet: the pending count is read from the folder
// at every request there, as before. A ReadDirectoryChangesW watch fits the
// same interface; it is left out until it can be tested under Wine and on a
// real Windows (see docs/verificacao-windows.md).

#include "fila/vigia.hpp"

namespace zunaro::fila {

Resultado<std::unique_ptr<Vigia>> VigiaDoSistema(const std::filesystem::path&) {
  return Falha("vigiar fila: sem vigia de pasta nesta plataforma; a contagem relê a pasta");
}

}  // namespace zunaro::fila
