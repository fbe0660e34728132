#include "server/routes.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "config/config.hpp"
#include "fila/fila.hpp"
#include "logger/logger.hpp"
#include "server/cors.hpp"
#include "server/handlers_captura.hpp"
#include "server/handlers_paginas.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::server {

namespace {

constexpr std::string_view kVersao = "1.0.0";

std::atomic<std::size_t> sincronizacoes{0};

void falhaMarcar(Resposta& w, int status, std::string_view mensagem) {
  responderJSON(w, status, json::Valor::Mapa({{"message", mensagem}, {"success", false}}));
}

// The pass runs on a task of its own so the punch is answered at once; the
// synchronization runs one pass at a time and folds this request into it when
// one is already running.
void sincronizarEmSegundoPlano(std::shared_ptr<const config::Config> cfg) {
  sincronizacoes.fetch_add(1);
  try {
    std::thread([cfg = std::move(cfg)]() mutable {
      sincronizacao::SincronizarPendentes(std::move(cfg));
      sincronizacoes.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    sincronizacoes.fetch_sub(1);
    logger::Error("falha ao iniciar sincronização: {}", e.what());
  }
}

}  // namespace

std::size_t sincronizacoesEmAndamento() {
  return sincronizacoes.load();
}

void handlerStatus(Resposta& w, const Requisicao&) {
  auto cfg = config::Atual();
  std::int64_t pendentes = 0;
  if (auto dir = config::FilaDir()) pendentes = fila::Contar(*dir);
  responderJSON(w, 200,
                json::Valor::Mapa({{"marcacoes_pendentes", pendentes},
                                   {"pareado", cfg != nullptr && !cfg->TerminalToken.empty()},
                                   {"status", "ativo"},
                                   {"versao", kVersao}}));
}

void handlerMarcar(Resposta& w, const Requisicao& r) {
  auto cfg = config::Atual();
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

  auto dir = config::FilaDir();
  if (!dir) {
    falhaMarcar(w, 500, "falha ao acessar a fila local");
    return;
  }
  tempo::Instante capturado = tempo::Agora();
  auto item = fila::Enfileirar(*dir, matricula, pin, capturado);
  if (!item) {
    logger::Error("falha ao enfileirar marcação off-line: {}", item.error().Mensagem());
    falhaMarcar(w, 500, "falha ao registrar localmente");
    return;
  }
  logger::Info("marcação de {} enfileirada off-line (captura {})", matricula,
               tempo::RFC3339(capturado));

  sincronizarEmSegundoPlano(cfg);

  responderJSON(w, 200,
                json::Valor::Mapa({{"data_hora", tempo::DataHora(capturado)},
                                   {"message",
                                    "Sem conexão com o servidor — marcação registrada localmente e "
                                    "será sincronizada automaticamente."},
                                   {"offline", true},
                                   {"success", true},
                                   {"tipo_marcacao", nullptr}}));
}

void registrarRotasAPI(Roteador& rt, const RotasExtras& extras) {
  rt.Registrar("GET /status", comCORS(handlerStatus));
  rt.Registrar("POST /marcar", comCORS(handlerMarcar));
  rt.Registrar("GET /leitores_biometricos", comCORS(handlerListarLeitores));
  rt.Registrar("POST /capturar_digital",
               comCORS([](Resposta& w, const Requisicao& r) { handlerCapturarDigital(w, r); }));
  // comCORS answers every preflight itself; this route only makes every path
  // known to the router under OPTIONS.
  rt.Registrar("OPTIONS /", comCORS([](Resposta&, const Requisicao&) {}));
  for (const auto& [padrao, h] : extras) rt.Registrar(padrao, h);
}

void registrarRotasConfig(Roteador& rt, const RotasExtras& extras) {
  rt.Registrar("GET /{$}", handlerPaginaConfig);
  rt.Registrar("POST /config", handlerSalvarConfig);
  rt.Registrar("GET /testar_biometria", handlerPaginaTestarBiometria);
  rt.Registrar("GET /diagnostico_biometria", handlerDiagnosticoBiometria);
  rt.Registrar("POST /testar_captura",
               [](Resposta& w, const Requisicao& r) { handlerTestarCaptura(w, r); });
  rt.Registrar("POST /testar_captura_winbio",
               [](Resposta& w, const Requisicao& r) { handlerTestarCapturaWinBio(w, r); });
  for (const auto& [padrao, h] : extras) rt.Registrar(padrao, h);
}

}  // namespace zunaro::server
