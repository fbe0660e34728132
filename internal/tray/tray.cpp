#include "tray/tray.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "autostart/autostart.hpp"
#include "config/config.hpp"
#include "config/padroes.hpp"
#include "logger/logger.hpp"
#include "tray/textos.hpp"
#include "winui/icones.hpp"
#include "winui/winui.hpp"

namespace zunaro::tray {

namespace {

using Relogio = std::chrono::steady_clock;

void mostrar(const Acoes& acoes, std::string_view texto) {
  if (acoes.mostrarMensagem) {
    acoes.mostrarMensagem(winui::kTitulo, texto);
  } else {
    winui::MostrarMensagem(winui::kTitulo, texto);
  }
}

// The built-in images: the notification area's at panel size, the menu's at
// menu size.
Imagem imagem(const Acoes& acoes, Icone papel) {
  if (acoes.icone) return acoes.icone(papel);
  using W = winui::Icone;
  switch (papel) {
    case Icone::aplicacao:
      return winui::IconeBandeja();
    case Icone::status:
      return winui::IconePng(W::Status, 16);
    case Icone::configuracoes:
      return winui::IconePng(W::Configuracoes, 16);
    case Icone::logs:
      return winui::IconePng(W::Logs, 16);
    case Icone::ajuda:
      return winui::IconePng(W::Ajuda, 16);
    case Icone::sobre:
      return winui::IconePng(W::Sobre, 16);
    case Icone::site:
      return winui::IconePng(W::Site, 16);
    case Icone::sair:
      return winui::IconePng(W::Sair, 16);
  }
  return {};
}

// The menu's entries, as the layer numbered them.
struct Menu {
  Entrada status = 0, pendentes = 0, config = 0, testar = 0, logs = 0, autostart = 0, ajuda = 0,
          sobre = 0, site = 0, sair = 0;
};

// What the on-ready action, the click loop, the monitor and the on-exit
// action share. Held by shared pointer: a task still inside a message box
// when Executar returns keeps it alive.
struct Estado {
  Estado(Camada& c, const agente::Partes& p, Acoes a, std::filesystem::path logs,
         GanchoInicio inicio)
      : camada(c),
        partes(p),
        acoes(std::move(a)),
        pastaLogs(std::move(logs)),
        ganchoInicio(std::move(inicio)) {}

  Camada& camada;
  const agente::Partes& partes;
  const Acoes acoes;
  const std::filesystem::path pastaLogs;
  GanchoInicio ganchoInicio;
  Menu menu;

  // One task of the shell; `terminou` once its body has returned.
  struct Tarefa {
    std::thread thread;
    bool terminou = false;
  };

  std::mutex mutex;
  std::condition_variable mudou;
  // Service slot. `decidido`: the start hook has returned (or never will be
  // called). `fim`: the on-exit action has begun. `parado`: the service has
  // been stopped; it is never stopped twice.
  std::shared_ptr<Servico> servico;
  bool decidido = false;
  bool fim = false;
  bool parado = false;
  std::list<Tarefa> tarefas;  // the shell's tasks, owned here
  bool recolhido = false;     // Executar has joined or let go of them

  // Starts `corpo` on a task of its own that Executar accounts for.
  template <class F>
  static void tarefa(const std::shared_ptr<Estado>& estado, F corpo) {
    std::lock_guard trava(estado->mutex);
    if (estado->recolhido) {
      // Detached: the on-ready action ran on past the tray's end, and
      // Executar has returned. The task finds the tray ended and returns at
      // once; it holds the shell's state by shared pointer.
      std::thread([estado, corpo = std::move(corpo)]() mutable { corpo(*estado); }).detach();
      return;
    }
    auto it = estado->tarefas.emplace(estado->tarefas.end());
    // Under the lock, so the task cannot mark its end before it is listed.
    it->thread = std::thread([estado, it, corpo = std::move(corpo)]() mutable {
      corpo(*estado);
      std::lock_guard fim(estado->mutex);
      it->terminou = true;
      estado->mudou.notify_all();
    });
  }

  // Waits up to `prazo` for every task to end, joins those that have, and
  // lets go of the rest.
  void recolher(std::chrono::milliseconds prazo) {
    std::list<Tarefa> terminadas;
    {
      std::unique_lock trava(mutex);
      mudou.wait_for(trava, prazo, [&] {
        for (const auto& t : tarefas) {
          if (!t.terminou) return false;
        }
        return true;
      });
      recolhido = true;
      for (auto it = tarefas.begin(); it != tarefas.end();) {
        auto atual = it++;
        if (atual->terminou) {
          terminadas.splice(terminadas.end(), tarefas, atual);
        } else {
          // Detached: a task still inside a modal message box ("Sobre", a
          // failed toggle) returns only when the user closes the box, and
          // the agent must not wait for that to end. It holds the shell's
          // state (and its own entry in it) by shared pointer and touches
          // nothing that ends before the process; the process end takes it.
          atual->thread.detach();
        }
      }
    }
    for (auto& t : terminadas) t.thread.join();
  }

  // Stops the service unless that has been done; the caller holds no lock.
  void parar(const std::shared_ptr<Servico>& s) {
    {
      std::lock_guard trava(mutex);
      if (parado || !s) return;
      parado = true;
    }
    s->Parar();
  }
};

void construirMenu(Estado& e) {
  Camada& c = e.camada;
  const Acoes& a = e.acoes;
  auto cfg = e.partes.config.Atual();
  const bool autostart = cfg && cfg->IniciarComWindows;
  auto comIcone = [&](Entrada entrada, Icone papel) {
    if (auto img = imagem(a, papel); !img.empty()) c.DefinirIconeItem(entrada, img);
    return entrada;
  };
  Menu& m = e.menu;

  m.status = c.AdicionarItem(textos::kStatusIniciando, textos::kAjudaStatus);
  c.Desabilitar(m.status);
  comIcone(m.status, Icone::status);
  m.pendentes = c.AdicionarItem(textos::kPendentesInicial, textos::kAjudaPendentes);
  c.Desabilitar(m.pendentes);
  c.AdicionarSeparador();
  m.config = comIcone(c.AdicionarItem(textos::kConfig, textos::kAjudaConfig), Icone::configuracoes);
  m.testar = comIcone(c.AdicionarItem(textos::kTestar, textos::kAjudaTestar), Icone::configuracoes);
  m.logs = comIcone(c.AdicionarItem(textos::kLogs, textos::kAjudaLogs), Icone::logs);
  m.autostart = c.AdicionarCaixa(textos::kAutostart, textos::kAjudaAutostart, autostart);
  m.ajuda = comIcone(c.AdicionarItem(textos::kAjuda, textos::kAjudaAjuda), Icone::ajuda);
  m.sobre =
      comIcone(c.AdicionarSubitem(m.ajuda, textos::kSobre, textos::kAjudaSobre), Icone::sobre);
  m.site = comIcone(c.AdicionarSubitem(m.ajuda, textos::kSite, textos::kAjudaSite), Icone::site);
  c.AdicionarSeparador();
  m.sair = comIcone(c.AdicionarItem(textos::kSair, textos::kAjudaSair), Icone::sair);
}

// Ticks every period, the first one period after the start; a tick that
// falls due while a refresh runs is skipped, not made up for. Ends with the
// tray.
void monitorarPendentes(Estado& e) {
  const auto periodo = e.acoes.periodoPendentes;
  auto proximo = Relogio::now() + periodo;
  for (;;) {
    {
      std::unique_lock trava(e.mutex);
      if (e.mudou.wait_until(trava, proximo, [&] { return e.fim; })) return;
    }
    atualizarPendentes(e.camada, e.menu.pendentes, e.partes);
    const auto agora = Relogio::now();
    proximo += periodo;
    if (proximo <= agora) proximo += ((agora - proximo) / periodo + 1) * periodo;
  }
}

// The windows show the pages of the settings listener at a port that is one
// for the whole machine. Where this agent's own listener does not serve it
// (another session's agent took the port first, or the service never
// started), a window would show that other agent's pages, or none: the user
// is told why instead.
bool paginasNoAr(Estado& e) {
  std::shared_ptr<Servico> servico;
  {
    std::lock_guard trava(e.mutex);
    servico = e.servico;
  }
  Status r = servico ? servico->PaginasNoAr() : Falha(std::string(textos::kSemServicoLocal));
  if (r) return true;
  // Windows refuses a port that another socket holds exclusively (as every
  // agent holds its own) with "access denied" rather than "in use".
  if (r.error().E(std::errc::address_in_use) || r.error().E(std::errc::permission_denied)) {
    mostrar(e.acoes, fmt::format(fmt::runtime(textos::kPaginaPortaOcupadaCaixa),
                                 config::padroes::kPortaConfig));
  } else {
    mostrar(e.acoes, fmt::format(fmt::runtime(textos::kPaginaIndisponivelCaixa), r.error()));
  }
  return false;
}

void lacoDeCliques(Estado& e) {
  const Menu& m = e.menu;
  const std::array<Entrada, 7> clicaveis = {m.config, m.testar, m.logs, m.autostart,
                                            m.sobre,  m.site,   m.sair};
  const Acoes& a = e.acoes;
  for (;;) {
    auto clique = e.camada.EsperarClique(clicaveis);
    if (!clique) return;  // the tray has ended
    const Entrada x = *clique;
    // A launch that fails is not reported.
    if (x == m.config) {
      if (paginasNoAr(e)) a.abrirJanelaConfig ? a.abrirJanelaConfig() : winui::AbrirJanelaConfig();
    } else if (x == m.testar) {
      if (paginasNoAr(e)) {
        a.abrirJanelaTestarBiometria ? a.abrirJanelaTestarBiometria()
                                     : winui::AbrirJanelaTestarBiometria();
      }
    } else if (x == m.logs) {
      (void)(a.abrirPasta ? a.abrirPasta(e.pastaLogs) : winui::AbrirPasta(e.pastaLogs));
    } else if (x == m.autostart) {
      alternarAutostart(e.camada, m.autostart, e.partes, a);
    } else if (x == m.sobre) {
      mostrar(a, textos::kTextoSobre);
    } else if (x == m.site) {
      const auto site = config::padroes::kSiteDesenvolvedor;
      (void)(a.abrirURL ? a.abrirURL(site) : winui::AbrirURL(site));
    } else if (x == m.sair) {
      e.camada.Sair();
      return;
    }
  }
}

void aoFicarPronta(const std::shared_ptr<Estado>& estado) {
  Estado& e = *estado;
  Camada& c = e.camada;
  if (auto img = imagem(e.acoes, Icone::aplicacao); !img.empty()) c.DefinirIcone(img);
  c.DefinirDica(textos::kDica);
  construirMenu(e);

  Resultado<std::shared_ptr<Servico>> r =
      e.ganchoInicio ? e.ganchoInicio() : Falha(std::string("sem gancho de início"));
  std::shared_ptr<Servico> servico = r ? *r : nullptr;
  if (r && !servico) r = Falha(std::string("gancho de início sem serviço"));
  bool tarde = false;
  {
    std::lock_guard trava(e.mutex);
    e.servico = servico;
    e.decidido = true;
    tarde = e.fim;
    e.mudou.notify_all();
  }
  if (tarde) {
    // The tray ended while the hook ran; the on-exit action may have gone
    // without this service, so it is stopped here (still only once).
    e.parar(servico);
    return;
  }

  if (!r) {
    c.DefinirTitulo(e.menu.status, textos::kStatusFalha);
    logger::Error("falha ao iniciar servidor local: {}", r.error());
    mostrar(e.acoes, fmt::format(fmt::runtime(textos::kFalhaIniciarCaixa), r.error()));
    std::lock_guard trava(e.mutex);
    if (e.fim) return;  // the session ended while the box was open
  } else {
    // The hook has started the settings listener and the periodic
    // synchronization too.
    c.DefinirTitulo(e.menu.status, textos::kStatusAtivo);
  }

  atualizarPendentes(c, e.menu.pendentes, e.partes);
  Estado::tarefa(estado, monitorarPendentes);
  Estado::tarefa(estado, lacoDeCliques);
}

void aoSair(Estado& e) {
  std::shared_ptr<Servico> servico;
  {
    std::unique_lock trava(e.mutex);
    e.fim = true;
    e.mudou.notify_all();
    // A start hook still running gets a moment to hand its service over.
    e.mudou.wait_for(trava, e.acoes.prazoGanchoInicio, [&] { return e.decidido; });
    servico = e.servico;
  }
  e.parar(servico);
  logger::Info("agente encerrado");
  logger::Fechar();
}

}  // namespace

void atualizarPendentes(Camada& camada, Entrada pendentes, const agente::Partes& partes) {
  auto n = agente::Pendentes(partes);
  if (!n) {
    camada.DefinirTitulo(pendentes, textos::kPendentesErro);
    return;
  }
  camada.DefinirTitulo(pendentes, fmt::format(fmt::runtime(textos::kPendentesFormato), *n));
}

void alternarAutostart(Camada& camada, Entrada caixa, const agente::Partes& partes,
                       const Acoes& acoes) {
  // The record of this moment: the settings page may have replaced it since
  // the menu was built.
  auto atual = partes.config.Atual();
  if (!atual) return;
  const bool ligado = atual->IniciarComWindows;
  Status r;
  if (ligado) {
    r = acoes.desabilitarAutostart ? acoes.desabilitarAutostart() : autostart::Desabilitar();
  } else {
    r = acoes.habilitarAutostart ? acoes.habilitarAutostart() : autostart::Habilitar();
  }
  if (!r) {
    logger::Error("falha ao alternar inicialização automática: {}", r.error());
    mostrar(acoes, fmt::format(fmt::runtime(textos::kFalhaAutostartCaixa), r.error()));
    return;
  }
  config::Config novo = *atual;
  novo.IniciarComWindows = !ligado;
  // The record is current even when the write fails; the next start-up
  // applies whatever the file then holds.
  if (auto salvo = partes.config.Salvar(std::move(novo)); !salvo) {
    logger::Error("falha ao salvar configuração: {}", salvo.error());
  }
  camada.Marcar(caixa, !ligado);
}

void Executar(const agente::Partes& partes, const std::filesystem::path& pastaLogs,
              GanchoInicio ganchoInicio, Camada& camada, Acoes acoes) {
  auto estado = std::make_shared<Estado>(camada, partes, std::move(acoes), pastaLogs,
                                         std::move(ganchoInicio));
  camada.Executar([estado] { aoFicarPronta(estado); }, [estado] { aoSair(*estado); });

  {
    std::lock_guard trava(estado->mutex);
    estado->fim = true;  // also when the layer ended without its on-exit action
    estado->mudou.notify_all();
  }
  estado->recolher(estado->acoes.prazoTarefas);
}

}  // namespace zunaro::tray
