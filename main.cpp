// The entry of the agent: the start-up order, and the agent built from its
// parts and handed to the tray (or run headless).

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agente/partes.hpp"
#include "autostart/autostart.hpp"
#include "config/config.hpp"
#include "encerramento/encerramento.hpp"
#include "identificacao/registro/registro.hpp"
#include "inicio/inicio.hpp"
#include "leitores/leitores.hpp"
#include "logger/logger.hpp"
#include "memoria/memoria.hpp"
#include "protecao/protecao.hpp"
#include "server/acesso.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "singleinstance/singleinstance.hpp"
#include "tardio/tardio.hpp"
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

// By then the listeners answer, the tray has drawn its icon and the page's
// first polls are served: what start-up alone ran need not stay mapped.
constexpr std::chrono::seconds kSoltarCodigoDoInicio{3};

// With a tray the tray takes the main thread until the agent ends. There is
// none without a display on Linux, nor where Windows' notification area
// does not take the icon.
bool executarBandeja(const agente::Partes& partes, const std::filesystem::path& logs,
                     tray::GanchoInicio iniciar) {
  auto camada =
      tray::CamadaDoSistema(winui::LacoDaInterfaceIniciado, winui::LacoDaInterfaceEncerrado);
  if (!camada) {
    logger::Info("bandeja do sistema indisponível ({}); agente segue sem ícone", camada.error());
    return false;
  }
  tray::Executar(partes, logs, std::move(iniciar), **camada);
  return true;
}

}  // namespace

int main() {
  // Before anything can load a library by name: a DLL planted beside the
  // executable or in the working folder is never the one loaded.
  if (auto s = tardio::BibliotecasSoDoSistema(); !s) {
    mostrar("Não foi possível iniciar o agente:\n{}", s.error());
    return 1;
  }
  memoria::AjustarAlocador();

  // Before any thread exists, so every thread inherits it.
  encerramento::BloquearSinais();

  // OpenSSL would otherwise read an openssl.cnf from a folder of its build
  // or from OPENSSL_CONF on first use, and such a file can load modules and
  // change what the TLS of the service and of the backend accepts.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    winui::MostrarMensagem(winui::kTitulo,
                           "Não foi possível iniciar o serviço local:\niniciar a biblioteca TLS");
    return 1;
  }

  const identificacao::Provedor adapters = identificacao::ProvedorDosFabricantes();

  if (!singleinstance::Garantir()) {
    winui::MostrarMensagem(winui::kTitulo, kJaEmExecucao);
    return 0;
  }
  memoria::SoltarAposInicio soltarInicio(kSoltarCodigoDoInicio);

  // The token in config.json is protected: the store gets the protector
  // before the configuration is read or written back.
  auto protetor = protecao::ProtetorDoSistema();
  if (!protetor) {
    mostrar("Não foi possível carregar a configuração do agente:\n{}", protetor.error());
    return 1;
  }
  config::Armazem armazem(*protetor);

  auto cfg = armazem.Carregar();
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

  // The agent's parts, built once and handed down. The synchronization is
  // declared after the store it reads: the service's stop ends and joins its
  // worker, and at the latest its own end does, before the store goes.
  sincronizacao::Sincronizacao sincronizacao(
      std::make_shared<sincronizacao::ClienteHTTP>(), &config::FilaDir, *protetor,
      sincronizacao::RegistroDoLogger(), [&armazem] { return armazem.Atual(); });
  agente::Partes partes{armazem,       &config::FilaDir, *protetor,
                        sincronizacao, adapters,         leitores::BibliotecaDoSistema()};
  // Who may use the listeners: programs of this user only, told by the
  // owner of each connection's other end. Where the system names no owner
  // at all (Wine), that check would refuse every connection, the terminal
  // page's included; there the agent serves everyone and says so.
  inicio::Opcoes opcoes;
  if (!server::TabelaNomeiaDonos()) {
    logger::Warn(
        "a tabela de conexões do sistema não informa o dono de cada conexão: o agente atende "
        "conexões locais de qualquer usuário");
    opcoes.servidor.mesmoUsuario = [](std::string_view, std::string_view) -> Resultado<bool> {
      return true;
    };
  }
  auto iniciar = [&partes, &dados, &opcoes]() -> Resultado<std::shared_ptr<tray::Servico>> {
    auto s = inicio::IniciarServico(partes, *dados, opcoes);
    if (!s) return Falha(s.error());
    return std::shared_ptr<tray::Servico>(std::move(*s));
  };

  if (executarBandeja(partes, *logs, iniciar)) return 0;

  // No tray: the agent runs without an icon and does what the tray's
  // on-ready and on-exit actions would.
  auto servico = iniciar();
  if (!servico) {
    logger::Error("falha ao iniciar servidor local: {}", servico.error().Mensagem());
    mostrar("Não foi possível iniciar o serviço local:\n{}", servico.error());
  }
  encerramento::AguardarPedido();
  if (servico) (*servico)->Parar();
  logger::Info("agente encerrado");
  logger::Fechar();
  return 0;
}
