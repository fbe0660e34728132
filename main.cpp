// The entry of the agent: wires the start-up order and nothing else.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "autostart/autostart.hpp"
#include "config/config.hpp"
#include "encerramento/encerramento.hpp"
#include "logger/logger.hpp"
#include "protecao/protecao.hpp"
#include "singleinstance/singleinstance.hpp"
#include "winui/winui.hpp"

namespace {

using namespace zunaro;

constexpr std::string_view kJaEmExecucao =
    "O Zunaro Ponto Agente já está em execução — veja o ícone na bandeja do sistema (perto do "
    "relógio).";

void mostrar(fmt::format_string<const std::string&> formato, const Erro& erro) {
  winui::MostrarMensagem(winui::kTitulo, fmt::format(formato, erro.Mensagem()));
}

}  // namespace

int main() {
  // Before any thread exists, so every thread inherits it.
  encerramento::BloquearSinais();

  // Hand-over point: registrarAdaptersBiometricos() goes here, first.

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

  // Hand-over point: tray::Executar(*cfg, *logs, start hook, stop hook) takes
  // the main thread here; until the tray exists the agent runs headless.
  encerramento::AguardarPedido();
  logger::Info("agente encerrado");
  logger::Fechar();
  return 0;
}
