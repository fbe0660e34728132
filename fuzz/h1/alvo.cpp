// Whatever bytes a client sends (requests whole, cut anywhere, pipelined or
// malformed), the HTTP/1.1 session must neither crash nor leak, must answer
// every request it hands over exactly once and in order, and every request
// goes through the same request log, cross-origin wrapper and router as the
// listener's. No socket: the bytes go straight into the session, handlers run
// inline (or one round late, so bytes arrive while a handler runs), and the
// clock moves a second per chunk so the deadlines fire too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "server/cors.hpp"
#include "server/log_requisicoes.hpp"
#include "server/routes.hpp"
#include "server/transporte/h1.hpp"
#include "server/transporte/roteador.hpp"

namespace {

using namespace zunaro::server;
using zunaro::server::detalhe::ConexaoH1;

[[noreturn]] void falhar(const char* o_que) {
  std::fprintf(stderr, "fuzz_h1: %s\n", o_que);
  std::abort();
}

const Handler& roteador() {
  // The real router and wrappers; the punch handler is the real one (with no
  // configuration it refuses without touching the disk), the rest stand in
  // for handlers that would wait on hardware.
  static const Roteador* r = [] {
    auto* rt = new Roteador();
    auto eco = [](Resposta& w, const Requisicao& q) {
      w.status = q.corpoGrandeDemais ? 413 : (q.metodo == "HEAD" ? 200 : 204);
      w.cabecalhos.Definir("Content-Type", "text/plain");
      w.cabecalhos.Definir("Connection", "keep-alive");
      w.corpo = q.caminho + q.consulta + std::to_string(q.corpo.size());
    };
    rt->Registrar("GET /status", comCORS(eco));
    rt->Registrar("POST /marcar", comCORS(handlerMarcar));
    rt->Registrar("POST /capturar_digital", comCORS(eco));
    rt->Registrar("GET /{$}", [](Resposta& w, const Requisicao&) {
      w.status = 200;
      w.corpo.assign(70000, 'p');  // more than one write takes
    });
    rt->Registrar("OPTIONS /", comCORS([](Resposta&, const Requisicao&) {}));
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
  // Requests handed over, and those whose handler takes a round.
  std::vector<std::pair<std::int32_t, Requisicao>> pedidos, esperando;
  auto h1 = ConexaoH1::Nova(
      lim, raiz, [&](std::int32_t id, Requisicao req) { pedidos.emplace_back(id, std::move(req)); },
      "127.0.0.1:1", "127.0.0.1:2", agora);
  // The first byte picks the chunk size, whether handlers take a round (so
  // bytes arrive while one runs) and how the client ends: half-closing, or
  // the service stopping.
  const std::size_t pedaco = 1 + (dados[0] & 0x3f) * 37u;
  const bool atrasar = (dados[0] & 0x40) != 0;
  const bool fimDoCliente = (dados[0] & 0x80) != 0;
  std::span<const std::uint8_t> resto(dados + 1, tamanho - 1);
  std::int32_t ultimo = 0;
  std::string saida;
  auto responder = [&](std::vector<std::pair<std::int32_t, Requisicao>>& lista) {
    for (auto& [id, req] : lista) {
      if (id != ultimo + 1) falhar("pedido fora de ordem");
      ultimo = id;
      Resposta w;
      roteador()(w, req);
      h1->Responder(id, std::move(w), agora);
    }
    lista.clear();
  };
  auto escrever = [&] {
    for (;;) {
      saida.clear();
      h1->Produzir(saida, 16384, agora);
      if (saida.empty()) return;
      h1->Escrito(agora);
    }
  };
  for (int rodada = 0; rodada < 4096 && !h1->Abortada(); ++rodada) {
    if (resto.empty() && pedidos.empty() && esperando.empty()) break;
    responder(esperando);
    escrever();
    if (h1->QuerLer() && !resto.empty()) {
      auto n = std::min(pedaco, resto.size());
      h1->Receber(resto.first(n), agora);
      resto = resto.subspan(n);
    }
    if (atrasar) {
      for (auto& p : pedidos) esperando.push_back(std::move(p));
      pedidos.clear();
    } else {
      responder(pedidos);
    }
    escrever();
    agora += std::chrono::seconds(1);
    h1->Vencer(agora);
  }
  if (fimDoCliente) {
    h1->FimDaEntrada(agora);
  } else {
    h1->Encerrar();
  }
  raiz->Cancelar();
  responder(esperando);
  responder(pedidos);
  escrever();
  return 0;
}
