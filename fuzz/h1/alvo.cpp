// Whatever bytes a client sends (requests whole, cut anywhere, pipelined or
// malformed), the HTTP/1.1 session must neither crash nor leak, and what it
// writes must be well framed: one whole answer per request it handed over,
// in order, then at most the one answer it makes itself (400 or 431) before
// closing. Every request goes through the same request log, cross-origin
// wrapper and router as the listener's. No socket: the bytes go straight into
// the session, handlers run inline (or one round late, so bytes arrive while
// a handler runs), and the clock moves a second per chunk so the deadlines
// fire too.
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agente_vazio.hpp"
#include "erro/ascii.hpp"
#include "server/cors.hpp"
#include "server/log_requisicoes.hpp"
#include "server/routes.hpp"
#include "server/transporte/h1.hpp"
#include "server/transporte/roteador.hpp"

namespace {

using namespace zunaro::server;
using zunaro::fuzz::partes;
using zunaro::server::detalhe::ConexaoH1;

[[noreturn]] void falhar(const char* o_que) {
  std::fprintf(stderr, "fuzz_h1: %s\n", o_que);
  std::abort();
}

// Walks what the session wrote: the answers to the requests handed over
// (`head` says which were HEAD), each framed by its Content-Length unless it
// has no body, then at most one closing answer of the session's own.
void conferirEnquadramento(std::string_view saida, const std::vector<bool>& head) {
  std::size_t respostas = 0;
  while (!saida.empty()) {
    const auto fimCabecalho = saida.find("\r\n\r\n");
    if (fimCabecalho == std::string_view::npos) falhar("cabeçalho de resposta incompleto");
    const std::string_view cabecalho = saida.substr(0, fimCabecalho + 2);
    saida.remove_prefix(fimCabecalho + 4);
    if (!cabecalho.starts_with("HTTP/1.1 ") && !cabecalho.starts_with("HTTP/1.0 ")) {
      falhar("linha de status");
    }
    int status = 0;
    std::from_chars(cabecalho.data() + 9, cabecalho.data() + 12, status);
    std::optional<std::size_t> tamanho;
    bool fecha = false;
    for (auto linhas = cabecalho.substr(cabecalho.find("\r\n") + 2); !linhas.empty();) {
      const auto fim = linhas.find("\r\n");
      const auto campo = linhas.substr(0, fim);
      linhas.remove_prefix(fim + 2);
      const auto dp = campo.find(':');
      if (dp == std::string_view::npos) falhar("campo sem dois-pontos");
      auto valor = campo.substr(dp + 1);
      while (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
      if (zunaro::ascii::IguaisSemCaixa(campo.substr(0, dp), "Content-Length")) {
        if (tamanho) falhar("Content-Length repetido");
        std::size_t n = 0;
        auto [p, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
        if (ec != std::errc() || p != valor.data() + valor.size()) falhar("Content-Length");
        tamanho = n;
      } else if (zunaro::ascii::IguaisSemCaixa(campo.substr(0, dp), "Connection") &&
                 valor == "close") {
        fecha = true;
      }
    }
    if (respostas < head.size()) {
      const bool semCorpo = status == 204 || status == 304;
      if (semCorpo == tamanho.has_value()) falhar("Content-Length ausente ou indevido");
      const std::size_t corpo = semCorpo || head[respostas] ? 0 : *tamanho;
      if (saida.size() < corpo) falhar("corpo incompleto");
      saida.remove_prefix(corpo);
      ++respostas;
      if (fecha && !saida.empty()) falhar("bytes depois de Connection: close");
      continue;
    }
    // The session's own answer closes the connection and is the last.
    if ((status != 400 && status != 431) || !fecha || tamanho) falhar("resposta a mais");
    saida = {};
  }
  if (respostas != head.size()) falhar("pedido sem resposta");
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
    auto& config = partes().config;
    auto marcar = [](Resposta& w, const Requisicao& q) { handlerMarcar(partes(), w, q); };
    rt->Registrar("GET /status", comCORS(config, eco));
    rt->Registrar("POST /marcar", comCORS(config, marcar));
    rt->Registrar("POST /capturar_digital", comCORS(config, eco));
    rt->Registrar("GET /{$}", [](Resposta& w, const Requisicao&) {
      w.status = 200;
      w.corpo.assign(70000, 'p');  // more than one write takes
    });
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
  std::vector<bool> head;  // per request handed over
  std::string saida, tudo;
  auto responder = [&](std::vector<std::pair<std::int32_t, Requisicao>>& lista) {
    for (auto& [id, req] : lista) {
      if (id != ultimo + 1) falhar("pedido fora de ordem");
      ultimo = id;
      head.push_back(req.metodo == "HEAD");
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
      tudo += saida;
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
  conferirEnquadramento(tudo, head);
  return 0;
}
