#pragma once
// The tray shell: the agent's icon and menu, and the program's main loop.
// Executar builds the menu once the icon exists, starts the local service
// through the entry's start hook, keeps the pending-punch count current,
// serves menu clicks one at a time, and on the way out stops the service and
// closes the log.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "agente/partes.hpp"
#include "erro/erro.hpp"
#include "tray/camada.hpp"

namespace zunaro::tray {

// What the shell needs of the local service that the start hook creates and
// starts (listeners and periodic synchronization): a way to stop it, and
// whether its settings listener serves the pages that the windows show.
class Servico {
 public:
  virtual ~Servico() = default;
  // Stops everything the start hook started and waits for it, within the
  // service's own deadline. The shell calls it at most once.
  virtual void Parar() = 0;
  // Success while this agent's own settings listener listens; otherwise
  // why not (its port taken by another session's agent on a shared
  // machine). Waits a moment for a listener that is still starting.
  virtual Status PaginasNoAr() = 0;
};

// Creates and starts the service (its listeners on tasks of their own, the
// periodic synchronization); returns at once.
using GanchoInicio = std::function<Resultado<std::shared_ptr<Servico>>()>;

// The images of the menu, one per role.
enum class Icone { aplicacao, status, configuracoes, logs, ajuda, sobre, site, sair };

// Everything the shell calls outside itself and outside the agent's parts,
// so tests can stand in for it. An empty operation is the agent's own (winui,
// autostart).
struct Acoes {
  // Modal: returns once the user has closed the box.
  std::function<void(std::string_view titulo, std::string_view texto)> mostrarMensagem;
  std::function<void()> abrirJanelaConfig;
  std::function<void()> abrirJanelaTestarBiometria;
  std::function<Status(std::string_view url)> abrirURL;
  std::function<Status(const std::filesystem::path& pasta)> abrirPasta;
  // Image bytes of a role (an empty image: none); empty: the built-in ones.
  std::function<Imagem(Icone)> icone;
  std::function<Status()> habilitarAutostart;
  std::function<Status()> desabilitarAutostart;

  std::chrono::steady_clock::duration periodoPendentes = std::chrono::seconds(15);
  // How long Executar waits, once the layer has ended, for its own tasks;
  // a task held by an open message box is left to end with the process.
  std::chrono::milliseconds prazoTarefas{3000};
  // How long the on-exit action waits for a start hook still running, so
  // that a service it is about to return is stopped here; past it, the
  // on-ready action stops that service itself.
  std::chrono::milliseconds prazoGanchoInicio{10000};
};

// Runs the tray until the agent ends. The configuration record is read from
// the agent's store whenever needed, so the menu always acts on the current
// one; the pending count comes from the agent's queue. `partes` must outlive
// Executar and a start hook that returns past prazoGanchoInicio; `camada`
// every task of the shell (the desktop's layer lives for the whole process).
void Executar(const agente::Partes& partes, const std::filesystem::path& pastaLogs,
              GanchoInicio ganchoInicio, Camada& camada, Acoes acoes = {});

// ---- package-private, visible for the shell's tests ----

// Recomputes and shows the pending count.
void atualizarPendentes(Camada& camada, Entrada pendentes, const agente::Partes& partes);

// Start-with-the-session toggle: flips the CURRENT record's setting.
void alternarAutostart(Camada& camada, Entrada caixa, const agente::Partes& partes,
                       const Acoes& acoes);

}  // namespace zunaro::tray
