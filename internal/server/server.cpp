#include "server/server.hpp"

#include <algorithm>
#include <utility>

#include "logger/logger.hpp"
#include "server/acesso.hpp"
#include "server/cors.hpp"
#include "server/log_requisicoes.hpp"
#include "server/transporte/motor.hpp"
#include "server/transporte/trabalhadores.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tlsutil/tlsutil.hpp"

namespace zunaro::server {

namespace {

// A request that found every handler thread busy and their wait line full,
// answered on the I/O thread from memory.
void responderLotado(Resposta& w, const Requisicao&) {
  responderJSON(w, 503,
                json::Valor::Mapa({{"message", "agente ocupado — tente novamente em instantes"},
                                   {"success", false}}));
}

}  // namespace

Servico::Servico(agente::Partes& partes, Opcoes opcoes)
    : partes_(partes),
      opcoes_(std::move(opcoes)),
      raiz_(contexto::Contexto::Novo()),
      pool_(std::make_unique<Trabalhadores>(
          [](std::string_view linha) { logger::Error("{}", linha); },
          std::min<std::size_t>(2, opcoes_.maximoHandlers), opcoes_.maximoHandlers,
          opcoes_.maximoEmEspera)) {}

Servico::~Servico() {
  Parar();
  pool_.reset();
}

Resultado<std::unique_ptr<Servico>> Servico::Novo(agente::Partes& partes,
                                                  const std::filesystem::path& dataDir,
                                                  Opcoes opcoes) {
  auto par = tlsutil::ObterCertificado(dataDir);
  if (!par) return Falha(par.error());

  std::unique_ptr<Servico> s(new Servico(partes, std::move(opcoes)));
  const Opcoes& o = s->opcoes_;
  registrarRotasAPI(s->rotasAPI_, partes, o.rotasAPI);
  registrarRotasConfig(s->rotasConfig_, partes, o.rotasConfig);

  detalhe::Limites comuns;
  comuns.handshake = o.prazoHandshake;
  comuns.cabecalhos = o.prazoCabecalhos;
  comuns.requisicao = o.prazoRequisicao;
  comuns.escrita = o.prazoEscrita;
  comuns.ocioso = o.prazoOcioso;
  comuns.limiteCabecalhos = o.limiteCabecalhos;
  comuns.maximoConexoes = o.maximoConexoes;

  detalhe::Limites api = comuns;
  api.limiteCorpo = o.limiteCorpoAPI;
  api.threadsIO = o.threadsIOAPI;
  api.imediato = [rotas = &s->rotasAPI_](const Requisicao& r) { return rotas->Imediato(r); };
  // Logged like any request, and with the cross-origin headers the page
  // needs to read the message.
  api.lotado = logRequisicoes(comCORS(partes.config, responderLotado));
  // Another user's program gets nothing from the terminal page's API, not
  // even a handshake: it is no browser of this user's. Once per connection,
  // so keep-alive and HTTP/2 requests pay nothing more.
  api.admitir = [mesmo = o.mesmoUsuario](std::string_view local, std::string_view remoto) {
    if (!mesmo) return false;
    auto r = mesmo(local, remoto);
    return r && *r;
  };
  auto https = detalhe::NovoServidorHTTPS(logRequisicoes(s->rotasAPI_.ComoHandler()), api,
                                          *s->pool_, s->raiz_, par->certificadoPem, par->chavePem);
  if (!https) return Falha(https.error());
  s->https_ = std::move(*https);

  detalhe::Limites cfg = comuns;
  cfg.limiteCorpo = o.limiteCorpoConfig;
  cfg.threadsIO = o.threadsIOConfig;
  cfg.lotado = logRequisicoes(responderLotado);
  Servico* self = s.get();
  cfg.aoEscutar = [self](std::uint16_t) {
    std::lock_guard trava(self->mutexConfig_);
    self->configNoAr_ = true;
    self->mudouConfig_.notify_all();
  };
  s->http_ = detalhe::NovoServidorHTTP(
      logRequisicoes(protegerConfig([self] { return self->PortaConfig(); },
                                    s->rotasConfig_.ComoHandler(), o.mesmoUsuario)),
      cfg, *s->pool_, s->raiz_);
  return s;
}

Status Servico::Iniciar(std::string_view porta) {
  logger::Info("servidor local iniciado em https://127.0.0.1:{}", porta);
  return https_->Servir(porta);
}

Status Servico::IniciarConfig(std::string_view porta) {
  logger::Info("página de configurações disponível em http://127.0.0.1:{}", porta);
  auto r = http_->Servir(porta);
  std::lock_guard trava(mutexConfig_);
  configNoAr_ = false;
  if (!r) erroConfig_ = r.error();
  mudouConfig_.notify_all();
  return r;
}

Status Servico::AguardarConfig(std::chrono::milliseconds limite) {
  std::unique_lock trava(mutexConfig_);
  mudouConfig_.wait_for(trava, limite, [this] { return configNoAr_ || erroConfig_; });
  if (configNoAr_) return {};
  if (erroConfig_) return Falha(*erroConfig_);
  return Falha("a página de configurações não está no ar");
}

std::uint16_t Servico::PortaHTTPS() const {
  return https_->Porta();
}
std::uint16_t Servico::PortaConfig() const {
  return http_->Porta();
}

void Servico::IniciarSincronizacaoPeriodica(std::chrono::steady_clock::duration periodo) {
  if (parado_.load()) return;
  partes_.sincronizacao.IniciarPeriodica(periodo);
}

void Servico::Parar() {
  if (parado_.exchange(true)) return;
  // Whoever waits on a request's behalf (a capture) gives up now, so its
  // answer can still go out before the deadline.
  raiz_->Cancelar();
  const auto prazo = std::chrono::steady_clock::now() + opcoes_.prazoEncerramento;
  // A pass inside a slow exchange with the backend is ended, not waited for:
  // what it did not send stays queued. Joined here, so no pass outlives the
  // stop; the listeners get what is left of the deadline.
  partes_.sincronizacao.Parar();
  if (auto s = https_->Encerrar(prazo); !s) {
    logger::Warn("erro ao encerrar servidor local: {}", s.error().Mensagem());
  }
  if (auto s = http_->Encerrar(prazo); !s) {
    logger::Warn("erro ao encerrar página de configurações: {}", s.error().Mensagem());
  }
}

}  // namespace zunaro::server
