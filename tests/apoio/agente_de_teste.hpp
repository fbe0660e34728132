#pragma once
// An agent built the way the entry builds it, over a throwaway data folder
// and with stand-ins only where the platform cannot run here: the PINs and
// the token go through ProtetorFalso, and the capture adapters and the
// reader facility are whatever the test hands in (none by default). The
// configuration store, the queue and the synchronization are the real ones.
//
//   apoio::AgenteDeTeste agente(pasta / "dados");
//   ASSERT_TRUE(agente.config.Carregar());
//   auto s = server::Servico::Novo(agente.partes, agente.Dados());
//
// Header only: include it from a test that links agente (and so config,
// fila, sincronizacao, identificacao, leitores). The data folder is created
// on first use; its queue folder is "fila_offline" inside it.

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "agente/partes.hpp"
#include "apoio/protetor_falso.hpp"
#include "arquivo/arquivo.hpp"
#include "config/config.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace zunaro::apoio {

class AgenteDeTeste {
 public:
  struct Opcoes {
    // Sends punches to the backend; empty: the real client.
    std::shared_ptr<sincronizacao::Enviador> enviador;
    // Where the passes write; empty: the agent log.
    std::optional<sincronizacao::Registro> registro;
    identificacao::Provedor adapters;
    std::shared_ptr<leitores::Biblioteca> leitores;
  };

  explicit AgenteDeTeste(std::filesystem::path dados) : AgenteDeTeste(std::move(dados), Opcoes{}) {}
  AgenteDeTeste(std::filesystem::path dados, Opcoes opcoes)
      : dados_(std::move(dados)),
        config(protetor, [this] { return Dados(); }),
        sincronizacao(
            opcoes.enviador ? opcoes.enviador : std::make_shared<sincronizacao::ClienteHTTP>(),
            [this] { return Fila(); }, protetor,
            opcoes.registro ? *opcoes.registro : sincronizacao::RegistroDoLogger(),
            [this] { return config.Atual(); }),
        partes{config,        [this] { return Fila(); },  protetor,
               sincronizacao, std::move(opcoes.adapters), std::move(opcoes.leitores)} {}

  AgenteDeTeste(const AgenteDeTeste&) = delete;
  AgenteDeTeste& operator=(const AgenteDeTeste&) = delete;

  // The data folder and the queue folder, created when missing, as
  // config::Dir and config::FilaDir do for the platform's folder.
  Resultado<std::filesystem::path> Dados() const {
    if (auto criada = arquivo::CriarPastas(dados_); !criada) return Falha(criada.error());
    return dados_;
  }
  Resultado<std::filesystem::path> Fila() const {
    auto dados = Dados();
    if (!dados) return dados;
    auto pasta = *dados / "fila_offline";
    if (auto criada = arquivo::CriarPastas(pasta); !criada) return Falha(criada.error());
    return pasta;
  }
  // The queue folder's path, whether or not it exists.
  std::filesystem::path CaminhoFila() const { return dados_ / "fila_offline"; }

 private:
  std::filesystem::path dados_;

 public:
  const std::shared_ptr<ProtetorFalso> protetor = std::make_shared<ProtetorFalso>();
  config::Armazem config;
  sincronizacao::Sincronizacao sincronizacao;
  agente::Partes partes;
};

}  // namespace zunaro::apoio
