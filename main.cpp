// The entry of the agent: wires the start-up order and nothing else.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "autostart/autostart.hpp"
#include "config/config.hpp"
#include "config/padroes.hpp"
#include "encerramento/encerramento.hpp"
#include "identificacao/registro/registro.hpp"
#include "logger/logger.hpp"
#include "memoria/memoria.hpp"
#include "protecao/protecao.hpp"
#include "server/server.hpp"
#include "singleinstance/singleinstance.hpp"
#include "tray/tray.hpp"
#include "winui/winui.hpp"

namespace {

using namespace zunaro;

constexpr std::string_view kJaEmExecucao =
    "O Zunaro Ponto Agente já está em execução — veja o ícone na bandeja do sistema (perto do "
    "relógio).";

void mostrar(fmt::format_string<const std::string&> formato, const Erro& erro) {
  winui::MostrarMensagem(winui::kTitulo, fmt::format(formato, erro.Mensagem()));
}

// Start hook: builds the local service and serves its HTTPS listener on a
// task of its own; a listener that fails later reports only to the log.
Resultado<std::shared_ptr<server::Servico>> iniciarServico(std::thread& tarefa,
                                                           const std::filesystem::path& dados) {
  auto novo = server::Servico::Novo(dados);
  if (!novo) return Falha(novo.error());
  std::shared_ptr<server::Servico> servico = std::move(*novo);
  tarefa = std::thread([servico] {
    auto atual = config::Atual();
    if (auto r = servico->Iniciar(atual ? atual->Porta : std::string()); !r) {
      logger::Error("servidor local encerrou com erro: {}", r.error().Mensagem());
    }
  });
  return servico;
}

// Stop hook.
void pararServico(server::Servico& servico) {
  servico.Parar();
}

// The local service as the tray drives it.
struct ServicoDaBandeja final : tray::Servico {
  explicit ServicoDaBandeja(std::shared_ptr<server::Servico> s) : servico(std::move(s)) {}
  Status IniciarConfig(std::string_view porta) override { return servico->IniciarConfig(porta); }
  void IniciarSincronizacaoPeriodica(std::chrono::steady_clock::duration periodo) override {
    servico->IniciarSincronizacaoPeriodica(periodo);
  }
  std::shared_ptr<server::Servico> servico;
};

// With a display the tray takes the main thread until the agent ends.
bool executarBandeja(const std::filesystem::path& logs, const std::filesystem::path& dados) {
  auto camada =
      tray::CamadaDoSistema(winui::LacoDaInterfaceIniciado, winui::LacoDaInterfaceEncerrado);
  if (!camada) {
    logger::Info("bandeja do sistema indisponível ({}); agente segue sem ícone", camada.error());
    return false;
  }
  std::thread https;
  tray::Executar(
      logs,
      [&]() -> Resultado<std::shared_ptr<tray::Servico>> {
        auto s = iniciarServico(https, dados);
        if (!s) return Falha(s.error());
        return std::make_shared<ServicoDaBandeja>(*s);
      },
      [](tray::Servico& s) { pararServico(*static_cast<ServicoDaBandeja&>(s).servico); }, **camada);
  if (https.joinable()) https.join();
  return true;
}

}  // namespace

int main() {
  memoria::AjustarAlocador();

  // Before any thread exists, so every thread inherits it.
  encerramento::BloquearSinais();

  identificacao::registrarAdaptersBiometricos();

  if (!singleinstance::Garantir()) {
    winui::MostrarMensagem(winui::kTitulo, kJaEmExecucao);
    return 0;
  }

  // The token in config.json is protected: the protector must be in place
  // before the configuration is read or written back.
  auto protetor = protecao::ProtetorDoSistema();
  if (!protetor) {
    mostrar("Não foi possível carregar a configuração do agente:\n{}", protetor.error());
    return 1;
  }
  protecao::Instalar(*protetor);

  auto cfg = config::Carregar();
  if (!cfg) {
    mostrar("Não foi possível carregar a configuração do agente:\n{}", cfg.error());
    return 1;
  }
  auto logs = config::LogsDir();
  if (!logs) {
    mostrar("Não foi possível preparar a pasta de logs:\n{}", logs.error());
    return 1;
  }
  if (auto iniciado = logger::Iniciar(*logs); !iniciado) {
    mostrar("Não foi possível iniciar o log do agente:\n{}", iniciado.error());
    return 1;
  }
  const config::Config& c = **cfg;
  logger::Info("agente iniciando — porta={} pareado={} autostart={}", c.Porta,
               !c.TerminalToken.empty(), c.IniciarComWindows);

  // A failure here is left for the next start-up to retry.
  if (autostart::EstaHabilitado() != c.IniciarComWindows) {
    (void)(c.IniciarComWindows ? autostart::Habilitar() : autostart::Desabilitar());
  }

  auto dados = config::Dir();
  if (!dados) {
    logger::Error("falha ao localizar pasta de dados do agente: {}", dados.error().Mensagem());
    logger::Fechar();
    return 1;
  }

  if (executarBandeja(*logs, *dados)) return 0;

  // No display: the agent runs headless and does what the tray's on-ready
  // and on-exit actions would.
  std::thread https, configuracoes;
  auto servico = iniciarServico(https, *dados);
  if (!servico) {
    logger::Error("falha ao iniciar servidor local: {}", servico.error().Mensagem());
    mostrar("Não foi possível iniciar o serviço local:\n{}", servico.error());
  } else {
    configuracoes = std::thread([s = *servico] {
      if (auto ouvindo = s->IniciarConfig(config::padroes::kPortaConfig); !ouvindo) {
        logger::Error("falha ao iniciar página de configurações: {}", ouvindo.error());
      }
    });
    (*servico)->IniciarSincronizacaoPeriodica(config::padroes::kPeriodoSincronizacao);
  }
  encerramento::AguardarPedido();
  if (servico) pararServico(**servico);
  if (https.joinable()) https.join();
  if (configuracoes.joinable()) configuracoes.join();
  logger::Info("agente encerrado");
  logger::Fechar();
  return 0;
}
