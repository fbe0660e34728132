// Whatever bytes a client sends (preface, frames, in any order and cut
// anywhere), the HTTP/2 session must neither crash nor leak, and every
// request it completes goes through the same request log, cross-origin
// wrapper and router as the listener's. No socket: the bytes go straight into
// the session, handlers run inline, and the clock moves a second per chunk so
// the deadlines fire too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agente/partes.hpp"
#include "agente_vazio.hpp"
#include "config/config.hpp"
#include "server/cors.hpp"
#include "server/log_requisicoes.hpp"
#include "server/routes.hpp"
#include "server/transporte/h2.hpp"
#include "server/transporte/roteador.hpp"

namespace {

using namespace zunaro::server;
using zunaro::server::detalhe::ConexaoH2;
namespace z = zunaro;
using zunaro::fuzz::partes;

const Handler& roteador() {
  // The real router and wrappers; the punch handler is the real one (with no
  // configuration it refuses without touching the disk), the rest stand in
  // for handlers that would wait on hardware.
  static const Roteador* r = [] {
    auto* rt = new Roteador();
    auto& config = partes().config;
    auto marcar = [](Resposta& w, const Requisicao& q) { handlerMarcar(partes(), w, q); };
    auto eco = [](Resposta& w, const Requisicao& q) {
      w.status = q.corpoGrandeDemais ? 413 : (q.metodo == "HEAD" ? 200 : 204);
      w.cabecalhos.Definir("Content-Type", "text/plain");
      w.cabecalhos.Definir("Connection", "keep-alive");
      w.corpo = q.caminho + q.consulta + std::to_string(q.corpo.size());
    };
    rt->Registrar("GET /status", comCORS(config, eco));
    rt->Registrar("POST /marcar", comCORS(config, marcar));
    rt->Registrar("POST /capturar_digital", comCORS(config, eco));
    rt->Registrar("OPTIONS /", comCORS(config, [](Resposta&, const Requisicao&) {}));
    return rt;
  }();
  static const Handler h = logRequisicoes(r->ComoHandler());
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  detalhe::Limites lim;
  lim.limiteCorpo = 1024;
  lim.limiteCabecalhos = 4096;
  auto agora = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto raiz = zunaro::contexto::Contexto::Novo();
  std::vector<std::pair<std::int32_t, Requisicao>> pedidos;
  auto c = ConexaoH2::Nova(
      lim, raiz, [&](std::int32_t id, Requisicao req) { pedidos.emplace_back(id, std::move(req)); },
      "127.0.0.1:1", "127.0.0.1:2", agora);
  if (!c) return 0;
  auto& h2 = **c;
  // The first byte picks the chunk size, so inputs cut frames anywhere.
  const std::size_t pedaco = 1 + dados[0] % 64 * 37;
  std::span<const std::uint8_t> resto(dados + 1, tamanho - 1);
  std::string saida;
  bool vivo = true;
  while (!resto.empty() && vivo) {
    auto n = std::min(pedaco, resto.size());
    vivo = h2.Receber(resto.first(n), agora);
    resto = resto.subspan(n);
    for (auto& [id, req] : pedidos) {
      Resposta w;
      roteador()(w, req);
      h2.Responder(id, std::move(w), agora);
    }
    pedidos.clear();
    saida.clear();
    h2.Produzir(saida, 1 << 20, agora);
    agora += std::chrono::seconds(1);
    h2.Vencer(agora);
    if (h2.Terminada()) break;
  }
  h2.Encerrar();
  raiz->Cancelar();
  saida.clear();
  h2.Produzir(saida, 1 << 20, agora);
  return 0;
}
