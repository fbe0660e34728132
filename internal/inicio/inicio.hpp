#pragma once
// The start of the local service, one sequence for both ways the agent runs:
// the tray's start hook calls it once the icon is ready, and an agent without
// a desktop calls it right after start-up. It builds the service, serves its
// two listeners on tasks the returned object owns and starts the periodic
// synchronization; stopping that object stops all of it and joins the tasks.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "agente/partes.hpp"
#include "config/padroes.hpp"
#include "erro/erro.hpp"
#include "server/server.hpp"
#include "tray/tray.hpp"

namespace zunaro::inicio {

struct Opcoes {
  // The HTTPS port; empty: the configured one, read when the listener's task
  // starts.
  std::string portaHTTPS;
  std::string portaConfig = std::string(config::padroes::kPortaConfig);
  std::chrono::steady_clock::duration periodoSincronizacao = config::padroes::kPeriodoSincronizacao;
  server::Opcoes servidor;
};

// The running local service.
class ServicoLocal final : public tray::Servico {
 public:
  // Parar.
  ~ServicoLocal() override;
  ServicoLocal(const ServicoLocal&) = delete;
  ServicoLocal& operator=(const ServicoLocal&) = delete;

  // Stops the synchronization (its exchange in flight is ended) and both
  // listeners within the service's deadline, then joins the listeners'
  // tasks. Calls after the first do nothing.
  void Parar() override;

  // Whether the settings listener listens (waiting up to a few seconds for
  // its task to bind), or why it does not.
  Status PaginasNoAr() override;

  server::Servico& Servidor() { return *servico_; }

 private:
  friend Resultado<std::shared_ptr<ServicoLocal>> IniciarServico(agente::Partes&,
                                                                 const std::filesystem::path&,
                                                                 Opcoes);
  explicit ServicoLocal(std::unique_ptr<server::Servico> servico);

  std::unique_ptr<server::Servico> servico_;
  std::thread https_;
  std::thread config_;
  std::once_flag parado_;
};

// Builds the local service with the certificate of the data directory
// `dados`, serves the HTTPS listener and the settings listener on tasks of
// their own, and starts the periodic synchronization. Returns at once,
// without waiting for the listeners to bind: a listener that fails reports
// only to the log ("servidor local encerrou com erro: %v", "falha ao iniciar
// página de configurações: %v"). An error means nothing was started.
// `partes` must outlive the service.
Resultado<std::shared_ptr<ServicoLocal>> IniciarServico(agente::Partes& partes,
                                                        const std::filesystem::path& dados,
                                                        Opcoes opcoes = {});

}  // namespace zunaro::inicio
