#include "server/routes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "config/config.hpp"
#include "fila/fila.hpp"
#include "fila/pasta.hpp"
#include "fila/reserva.hpp"
#include "logger/logger.hpp"
#include "server/cors.hpp"
#include "server/handlers_captura.hpp"
#include "server/handlers_paginas.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::server {

namespace {

constexpr std::string_view kVersao = ZUNARO_VERSAO;

// A registration number or a PIN is a few digits. Anything much longer is
// no punch, and would only be carried into a queue file, the log line and
// the form sent to the backend.
constexpr std::size_t kMaximoMatricula = 64;
constexpr std::size_t kMaximoPIN = 64;

void falhaMarcar(Resposta& w, int status, std::string_view mensagem) {
  responderJSON(w, status, json::Valor::Mapa({{"message", mensagem}, {"success", false}}));
}

}  // namespace

void handlerStatus(const agente::Partes& partes, Resposta& w, const Requisicao&) {
  auto cfg = partes.config.Atual();
  const std::int64_t pendentes = agente::Pendentes(partes).value_or(0);
  const bool pareado = cfg != nullptr && !cfg->TerminalToken.empty();
  // Every open terminal page polls this, and the text only changes with
  // these two values: each thread that serves it keeps the last one.
  struct Escrito {
    std::int64_t pendentes = 0;
    bool pareado = false;
    std::string texto;
  };
  thread_local Escrito ultimo;
  if (ultimo.texto.empty() || ultimo.pendentes != pendentes || ultimo.pareado != pareado) {
    ultimo.texto = json::Escrever(json::Valor::Mapa({{"marcacoes_pendentes", pendentes},
                                                     {"pareado", pareado},
                                                     {"status", "ativo"},
                                                     {"versao", kVersao}}),
                                  json::Forma::Compacta);
    ultimo.texto += '\n';
    ultimo.pendentes = pendentes;
    ultimo.pareado = pareado;
  }
  responderJSONEscrito(w, 200, ultimo.texto);
}

void handlerMarcar(const agente::Partes& partes, Resposta& w, const Requisicao& r) {
  auto cfg = partes.config.Atual();
  if (cfg == nullptr || cfg->TerminalToken.empty()) {
    falhaMarcar(w, 503,
                "Agente ainda não pareado com um terminal — configure o token nas configurações "
                "do agente.");
    return;
  }

  std::string matricula, pin;
  bool valido = !r.corpoGrandeDemais;
  if (valido) {
    auto doc = json::LerPrimeiro(r.corpo);
    valido = doc.has_value() &&
             json::ParaCadaMembro(*doc, [&](std::string_view nome, const json::Valor& v) -> Status {
               if (json::MesmoNome(nome, "matricula")) return json::Atribuir(nome, v, matricula);
               if (json::MesmoNome(nome, "pin")) return json::Atribuir(nome, v, pin);
               return {};
             }).has_value();
  }
  if (!valido) {
    falhaMarcar(w, 400, "corpo da requisição inválido");
    return;
  }
  if (matricula.empty() || pin.empty()) {
    falhaMarcar(w, 400, "matrícula e PIN são obrigatórios");
    return;
  }
  if (matricula.size() > kMaximoMatricula || pin.size() > kMaximoPIN) {
    falhaMarcar(w, 400, "matrícula ou PIN longo demais");
    return;
  }

  // The folder as found at the first punch: no punch pays for creating
  // the path again. One removed since is found so by the write, and made
  // again for it.
  fila::Pasta& pasta = partes.sincronizacao.PastaDaFila();
  auto dir = pasta.Obter();
  if (!dir) {
    falhaMarcar(w, 500, "falha ao acessar a fila local");
    return;
  }
  // The count only when it is in memory: no punch reads the whole folder.
  // 507: the queue cannot store the punch, and trying again at once will
  // not help until the backend has taken some of it or space is freed.
  if (auto cabe = fila::Cabe(*dir, partes.sincronizacao.Contador().EmMemoria(), partes.reserva);
      !cabe) {
    logger::Error("marcação de {} recusada: {}", matricula, cabe.error().Mensagem());
    falhaMarcar(w, 507, "sem espaço para registrar a marcação localmente");
    return;
  }
  tempo::Instante capturado = tempo::Agora();
  auto item = fila::Enfileirar(*dir, *partes.protetor, matricula, pin, capturado);
  if (!item && pasta.Sumiu(*dir)) {
    dir = pasta.Obter();
    if (!dir) {
      falhaMarcar(w, 500, "falha ao acessar a fila local");
      return;
    }
    item = fila::Enfileirar(*dir, *partes.protetor, matricula, pin, capturado);
  }
  if (!item) {
    logger::Error("falha ao enfileirar marcação off-line: {}", item.error().Mensagem());
    falhaMarcar(w, 500, "falha ao registrar localmente");
    return;
  }
  partes.sincronizacao.Contador().Adicionado(item->ID);
  logger::Info("marcação de {} enfileirada off-line (captura {})", matricula,
               tempo::RFC3339(capturado));

  // The synchronization's own worker runs the pass, so the punch is answered
  // at once; a pass already running takes this request as one more pass.
  partes.sincronizacao.SincronizarPendentes(cfg);

  responderJSON(w, 200,
                json::Valor::Mapa({{"data_hora", tempo::DataHora(capturado)},
                                   {"message",
                                    "Sem conexão com o servidor — marcação registrada localmente e "
                                    "será sincronizada automaticamente."},
                                   {"offline", true},
                                   {"success", true},
                                   {"tipo_marcacao", nullptr}}));
}

void registrarRotasAPI(Roteador& rt, const agente::Partes& partes, const RotasExtras& extras) {
  config::Armazem& config = partes.config;
  auto com = [&partes](auto handler) {
    return [&partes, handler](Resposta& w, const Requisicao& r) { handler(partes, w, r); };
  };
  // The status answer comes from memory while the pending count is kept
  // there; otherwise it reads the folder, on a worker thread.
  rt.RegistrarImediato("GET /status", comCORS(config, com(&handlerStatus)),
                       [&partes] { return partes.sincronizacao.Contador().Pronto(); });
  rt.Registrar("POST /marcar", comCORS(config, com(&handlerMarcar)));
  rt.Registrar("GET /leitores_biometricos", comCORS(config, com(&handlerListarLeitores)));
  rt.Registrar("POST /capturar_digital",
               comCORS(config, [&partes](Resposta& w, const Requisicao& r) {
                 handlerCapturarDigital(partes, w, r);
               }));
  // comCORS answers every preflight itself; this route only makes every path
  // known to the router under OPTIONS.
  rt.RegistrarImediato("OPTIONS /", comCORS(config, [](Resposta&, const Requisicao&) {}));
  for (const auto& [padrao, h] : extras) rt.Registrar(padrao, h);
}

void registrarRotasConfig(Roteador& rt, const agente::Partes& partes, const RotasExtras& extras) {
  auto com = [&partes](auto handler) {
    return [&partes, handler](Resposta& w, const Requisicao& r) { handler(partes, w, r); };
  };
  rt.Registrar("GET /{$}", com(&handlerPaginaConfig));
  rt.Registrar("POST /config", com(&handlerSalvarConfig));
  rt.Registrar("GET /testar_biometria", handlerPaginaTestarBiometria);
  rt.Registrar("GET /diagnostico_biometria", com(&handlerDiagnosticoBiometria));
  rt.Registrar("POST /testar_captura",
               [&partes](Resposta& w, const Requisicao& r) { handlerTestarCaptura(partes, w, r); });
  rt.Registrar("POST /testar_captura_winbio", [&partes](Resposta& w, const Requisicao& r) {
    handlerTestarCapturaWinBio(partes, w, r);
  });
  for (const auto& [padrao, h] : extras) rt.Registrar(padrao, h);
}

}  // namespace zunaro::server
