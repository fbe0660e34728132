#pragma once
// The agent's local service for a bench, built from parts of its own as the
// entry builds them, over a throwaway data folder ("<nome>_<pid>" in the
// temporary folder) and with a protector that only tags secrets, so the
// figures are the service's and not the platform secret store's.
//
//   auto local = bancada::ServicoLocal::Preparar("bench_server");
//   if (!local || !local->Iniciar()) return 1;
//   Rodar(fmt::format("wrk ... https://127.0.0.1:{}/status", local->PortaHTTPS()));

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "agente/partes.hpp"
#include "config/config.hpp"
#include "server/server.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace zunaro::bancada {

class ServicoLocal {
 public:
  // Makes the folder and loads the settings (the defaults on a first load),
  // which the caller may change through Config() before Iniciar. Null, with
  // the reason on stderr, when either fails.
  static std::unique_ptr<ServicoLocal> Preparar(std::string_view nome);
  // Stops the service and removes the folder.
  ~ServicoLocal();
  ServicoLocal(const ServicoLocal&) = delete;
  ServicoLocal& operator=(const ServicoLocal&) = delete;

  const std::filesystem::path& Raiz() const { return raiz_; }
  // The agent's data folder (the certificate is in "tls" there).
  const std::filesystem::path& Dados() const { return dados_; }
  config::Armazem& Config() { return config_; }
  // The queue folder ("fila_offline" in the data folder) and the protector
  // its files are written with.
  std::filesystem::path Fila() const { return dados_ / "fila_offline"; }
  const protecao::Protetor& Protetor() const { return *protetor_; }

  // Starts the service on a free port and waits until it listens; false,
  // with the reason on stderr, when it cannot start.
  bool Iniciar();
  std::uint16_t PortaHTTPS() const;

 private:
  explicit ServicoLocal(std::filesystem::path raiz);

  std::filesystem::path raiz_;
  std::filesystem::path dados_;
  std::shared_ptr<const protecao::Protetor> protetor_;
  config::Armazem config_;
  sincronizacao::Sincronizacao sincronizacao_;
  agente::Partes partes_;
  std::unique_ptr<server::Servico> servico_;
  std::thread thread_;
};

// `comando` through the shell: its standard output, or a line saying it
// could not run.
std::string Rodar(const std::string& comando);

}  // namespace zunaro::bancada
