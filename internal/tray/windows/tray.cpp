// The notification-area icon on Windows is not there yet. The factory says
// so, and the entry runs the agent without an icon: the local service, the
// synchronization and the stop requests of the session (see encerramento)
// work as they do with one.

#include <functional>
#include <string>

#include "tray/camada.hpp"

namespace zunaro::tray {

Resultado<Camada*> CamadaDoSistema(std::function<void()>, std::function<void()>) {
  return Falha(std::string("o ícone da área de notificação ainda não existe no Windows"));
}

}  // namespace zunaro::tray
