// The HTTP/1.1 core without a socket: bytes in, answers out, and a clock the
// test moves, so every deadline can be checked to the millisecond.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "server/transporte/h1.hpp"

namespace zunaro::server::detalhe {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// Checks how a server-side HTTP/1.1 connection parses requests, frames answers, and decides when
// to stop reading, close or abort. Bytes go in through enviar, parsed requests land in pedidos_
// through the callback given to the connection, responder answers the one at the front, and saida
// drains the output. The helpers share agora_, so the time a call sees is whatever passar last
// left. A test must call abrir before the other connection helpers, and clear pedidos_ itself when
// an earlier connection may have left requests there. One test needs no connection and compares
// two serializers byte for byte.
class H1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    lim_.cabecalhos = 5000ms;
    lim_.requisicao = 10000ms;
    lim_.escrita = 15000ms;
    lim_.ocioso = 60000ms;
    lim_.esgotar = 500ms;
    // Small limits let short inputs cross them: the tests overrun 1024 with runs of 2000
    // characters, and 64 with a body of 65 bytes.
    lim_.limiteCabecalhos = 1024;
    lim_.limiteCorpo = 64;
  }

  // Starts a new root context and connection but leaves agora_ and pedidos_ as they are, so a test
  // that opens several must compute deadlines from the current agora_.
  void abrir() {
    raiz_ = contexto::Contexto::Novo();
    c_ = ConexaoH1::Nova(
        lim_, raiz_,
        [this](std::int32_t id, Requisicao r) { pedidos_.emplace_back(id, std::move(r)); },
        "127.0.0.1:47200", "127.0.0.1:40000", agora_);
  }

  // Hands over the whole text in a single Receber call, so two requests in one string reach the
  // core together. The span points at the caller's characters and makes no copy.
  void enviar(std::string_view bytes) {
    c_->Receber(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                agora_);
  }

  // What the core gives, as the pump would write it.
  std::string saida() {
    // Asks for output in pieces, passing 100, until an empty piece says nothing is ready. Escrito
    // reports each non-empty piece as written; the write-limit test leaves that call out to keep
    // an answer pending.
    std::string tudo;
    for (;;) {
      std::string s;
      c_->Produzir(s, 100, agora_);
      if (s.empty()) return tudo;
      tudo += s;
      c_->Escrito(agora_);
    }
  }

  // Takes the id and erases the entry before answering, so a request delivered afterwards can
  // become the front. The ASSERT ends only this helper when nothing is waiting; the calling test
  // runs on.
  void responder(Resposta w) {
    ASSERT_FALSE(pedidos_.empty());
    auto id = pedidos_.front().first;
    pedidos_.erase(pedidos_.begin());
    c_->Responder(id, std::move(w), agora_);
  }

  static Resposta texto(std::string corpo, int status = 200) {
    Resposta w;
    w.status = status;
    w.cabecalhos.Definir("Content-Type", "text/plain");
    w.corpo = std::move(corpo);
    return w;
  }

  // Moves the clock first and then lets the core act on expired deadlines. A deadline has expired
  // at its exact instant: with 500ms to go, 499ms leaves the connection up and 1ms more aborts it.
  void passar(Relogio::duration d) {
    agora_ += d;
    c_->Vencer(agora_);
  }

  Limites lim_;
  Relogio::time_point agora_ = Relogio::time_point{} + 1h;
  std::shared_ptr<contexto::Contexto> raiz_;
  std::unique_ptr<ConexaoH1> c_;
  // Requests delivered and not yet answered, in order of arrival, with the id that Responder
  // needs.
  std::vector<std::pair<std::int32_t, Requisicao>> pedidos_;
};

TEST_F(H1Test, PedidosEncadeadosSaoRespondidosUmPorVezENaOrdem) {
  abrir();
  enviar(
      "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_EQ(pedidos_.size(), 1u);
  // This reference points into pedidos_, so it must not be used once responder has erased the
  // entry.
  const auto& a = pedidos_.front().second;
  EXPECT_EQ(a.metodo, "GET");
  EXPECT_EQ(a.alvo, "/a?x=1");
  EXPECT_EQ(a.caminho, "/a");
  EXPECT_EQ(a.consulta, "x=1");
  EXPECT_EQ(a.cabecalhos.Obter("host"), "h");
  EXPECT_EQ(a.enderecoLocal, "127.0.0.1:47200");
  EXPECT_EQ(a.enderecoRemoto, "127.0.0.1:40000");
  // Reading goes on while the handler runs, to notice a client that leaves.
  EXPECT_TRUE(c_->QuerLer());
  responder(texto("um"));
  EXPECT_EQ(saida(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\num");
  // The second request was waiting in the buffer.
  ASSERT_EQ(pedidos_.size(), 1u);
  EXPECT_EQ(pedidos_.front().second.corpo, "abc");
  responder(texto("dois"));
  EXPECT_EQ(saida(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ndois");
  EXPECT_FALSE(c_->Terminada());
  EXPECT_FALSE(c_->Esgotar());
}

TEST_F(H1Test, CabecalhosDaRespostaSegundoOPedido) {
  // HEAD keeps the length 5 but sends no body, 204 drops both, HTTP/1.0 closes unless keep-alive
  // is asked for, and the out-of-range status 1000 goes out as 500.
  struct Caso {
    const char* pedido;
    int status;
    const char* esperado;
    bool fecha;
  } casos[] = {
      {"HEAD /s HTTP/1.1\r\n\r\n", 200,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n", false},
      {"OPTIONS /s HTTP/1.1\r\n\r\n", 204,
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n", false},
      {"GET /s HTTP/1.1\r\nConnection: close\r\n\r\n", 200,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: "
       "close\r\n\r\ncorpo",
       true},
      {"GET /s HTTP/1.0\r\n\r\n", 200,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\ncorpo", true},
      {"GET /s HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: "
       "keep-alive\r\n\r\ncorpo",
       false},
      {"GET /s HTTP/1.1\r\n\r\n", 1000,
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: "
       "5\r\n\r\ncorpo",
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.pedido);
    pedidos_.clear();
    abrir();
    enviar(caso.pedido);
    auto w = texto("corpo", caso.status);
    w.cabecalhos.Definir("Content-Length", "999");  // the core counts for itself
    responder(std::move(w));
    EXPECT_EQ(saida(), caso.esperado);
    EXPECT_EQ(c_->Esgotar(), caso.fecha);
  }
}

TEST(SerializarResposta, MesmosBytesQueOSerializadorDoBeast) {
  // Every framing decision against every kind of handler field list: the
  // transport's own fields dropped in any case, values with padding,
  // repeated names, and a handler's own Connection field (merged by Beast).
  std::vector<std::pair<std::string, Cabecalhos>> listas;
  // Takes pairs rather than a map, so the order and the two Set-Cookie entries reach Adicionar as
  // written.
  auto lista = [&](std::string nome, std::vector<std::pair<std::string, std::string>> campos) {
    Cabecalhos c;
    for (const auto& [n, v] : campos) c.Adicionar(n, v);
    listas.emplace_back(std::move(nome), std::move(c));
  };
  lista("vazia", {});
  lista("comuns", {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}});
  lista("enquadramento do handler",
        {{"content-length", "999"}, {"Vary", "Origin"}, {"Transfer-Encoding", "chunked"}});
  lista("valores com margens", {{"X-A", "  a b \t"}, {"X-B", "\t"}, {"X-C", ""}});
  lista("nomes repetidos", {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
  lista("connection do handler", {{"Connection", "upgrade"}, {"Upgrade", "h2c"}});
  lista("connection com fichas", {{"connection", "Keep-Alive, close"}});
  for (const unsigned versao : {10u, 11u}) {
    // Mixes statuses that HTTP defines as having no body (100, 101, 204, 304) with ones that have
    // no standard reason phrase (299, 599, 999).
    for (const unsigned status : {100u, 101u, 200u, 204u, 299u, 304u, 404u, 500u, 599u, 999u}) {
      for (const bool comCorpo : {true, false}) {
        for (const bool manter : {true, false}) {
          for (const auto& [nome, campos] : listas) {
            // The body text is passed even when comCorpo is false, so both serializers must agree
            // on that mix too.
            for (const char* corpo : {"", "corpo"}) {
              SCOPED_TRACE(testing::Message()
                           << nome << " versao " << versao << " status " << status << " comCorpo "
                           << comCorpo << " manter " << manter << " corpo " << corpo);
              const CabecaH1 c{
                  .versao = versao, .status = status, .comCorpo = comCorpo, .manter = manter};
              EXPECT_EQ(SerializarResposta(c, campos, corpo),
                        SerializarRespostaBeast(c, campos, corpo));
            }
          }
        }
      }
    }
  }
}

TEST_F(H1Test, PedidosQueOServidorRecusaSozinho) {
  struct Caso {
    std::string pedido;
    const char* inicio;
  } casos[] = {
      {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /s HTTP/1.1\r\nX: " + std::string(2000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /ruim%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"lixo\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.pedido.substr(0, 40));
    pedidos_.clear();
    abrir();
    enviar(caso.pedido);
    EXPECT_TRUE(pedidos_.empty());
    auto s = saida();
    EXPECT_EQ(s.substr(0, std::string_view(caso.inicio).size()), caso.inicio);
    EXPECT_NE(s.find("Connection: close\r\n"), std::string::npos);
    // The last answer is out: half-close, read away, close at the limit.
    EXPECT_TRUE(c_->Esgotar());
    // The 500ms count from the drained answer, and the bytes sent next do not extend them.
    EXPECT_EQ(c_->ProximoPrazo(), agora_ + 500ms);
    enviar("mais bytes que ninguém lê");
    passar(499ms);
    EXPECT_FALSE(c_->Abortada());
    passar(1ms);
    EXPECT_TRUE(c_->Abortada());
  }
}

TEST_F(H1Test, CorpoAlemDoLimiteNaoELidoEFechaDepoisDaResposta) {
  // Both bodies are one byte over the limit of 64. The first is refused on its declared length
  // alone, with no body byte sent; the second declares its size in a chunk header, where
  // hexadecimal 41 is 65.
  for (std::string pedido :
       {std::string("POST /m HTTP/1.1\r\nContent-Length: 65\r\n\r\n"),
        std::string("POST /m HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n") +
            std::string(65, 'x') + "\r\n0\r\n\r\n"}) {
    SCOPED_TRACE(pedido.substr(0, 50));
    pedidos_.clear();
    abrir();
    enviar(pedido);
    ASSERT_EQ(pedidos_.size(), 1u);
    // The handler is still called, with the flag set and no body, and picks the status itself;
    // here it answers 413.
    EXPECT_TRUE(pedidos_.front().second.corpoGrandeDemais);
    EXPECT_TRUE(pedidos_.front().second.corpo.empty());
    EXPECT_FALSE(c_->QuerLer());
    responder(texto("grande", 413));
    EXPECT_NE(saida().find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(c_->Esgotar());
  }
}

TEST_F(H1Test, PrazosDeCadaFase) {
  // Headers: from the connection's start for the first request.
  abrir();
  passar(2s);
  // Bytes arriving at 2s do not restart the header limit: 2s + 2999ms + 1ms reaches 5000ms from
  // the opening.
  enviar("GET / HTTP/1.1\r\n");
  passar(2999ms);
  EXPECT_FALSE(c_->Abortada());
  passar(1ms);
  EXPECT_TRUE(c_->Abortada());

  // Whole request: headers in time, the body too slow.
  abrir();
  // Only 5 of the 10 declared bytes arrive, so the request stays incomplete and the 10s limit
  // applies.
  enviar("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
  EXPECT_EQ(c_->ProximoPrazo(), agora_ + 10s);
  passar(10s);
  EXPECT_TRUE(c_->Abortada());

  // A handler may take its time; the write limit counts from the answer.
  pedidos_.clear();
  abrir();
  enviar("GET / HTTP/1.1\r\n\r\n");
  // time_point::max() means no deadline is running, so the 20s below, longer than the request and
  // write limits, do no harm.
  EXPECT_EQ(c_->ProximoPrazo(), Relogio::time_point::max());
  passar(20s);
  responder(texto("ok"));
  EXPECT_EQ(c_->ProximoPrazo(), agora_ + 15s);
  std::string parte;
  c_->Produzir(parte, 10, agora_);  // written only in part
  passar(15s);
  EXPECT_TRUE(c_->Abortada());

  // Idle keep-alive connection: its own limit, then the header limit counts
  // from the next request's first byte.
  pedidos_.clear();
  abrir();
  enviar("GET / HTTP/1.1\r\n\r\n");
  responder(texto("ok"));
  saida();
  EXPECT_EQ(c_->ProximoPrazo(), agora_ + 60s);
  passar(59s);
  enviar("GET / HTTP/1.1\r\n");
  // The new limit replaces the idle one: 1s of the 60s was left, yet the deadline is now 5s away.
  EXPECT_EQ(c_->ProximoPrazo(), agora_ + 5s);
  passar(5s);
  EXPECT_TRUE(c_->Abortada());
}

TEST_F(H1Test, ClienteQueSaiCancelaOContextoEARespostaAindaSai) {
  abrir();
  enviar("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(pedidos_.size(), 1u);
  // Kept in its own variable because responder erases the entry that holds it.
  auto ctx = pedidos_.front().second.contexto;
  c_->FimDaEntrada(agora_);
  EXPECT_TRUE(ctx->Terminado());
  // The end of input cancels the handler's context but leaves the connection up until the pending
  // answer has been written.
  EXPECT_FALSE(c_->Abortada());
  responder(texto("ok"));
  EXPECT_NE(saida().find("\r\n\r\nok"), std::string::npos);
  EXPECT_TRUE(c_->Abortada());

  // Mid-request, nothing can be answered any more.
  pedidos_.clear();
  abrir();
  enviar("GET / HTTP/1.1\r\nHost:");
  c_->FimDaEntrada(agora_);
  EXPECT_TRUE(c_->Abortada());
  EXPECT_TRUE(pedidos_.empty());
}

TEST_F(H1Test, EncerrarFechaOOciosoETerminaOPedidoEmCurso) {
  abrir();
  // With no request in progress there is nothing to wait for, so the connection aborts at once.
  c_->Encerrar();
  EXPECT_TRUE(c_->Abortada());

  abrir();
  enviar("GET / HTTP/1.1\r\n\r\nGET /depois HTTP/1.1\r\n\r\n");
  ASSERT_EQ(pedidos_.size(), 1u);
  auto ctx = pedidos_.front().second.contexto;
  c_->Encerrar();
  // Cancelling the root given to the connection must reach the context of the request in progress;
  // the check comes after both calls.
  raiz_->Cancelar();
  EXPECT_TRUE(ctx->Terminado());
  responder(texto("ok"));
  // The request was HTTP/1.1 without a Connection field, which would normally keep the connection
  // open; Encerrar turns this answer into the last one.
  EXPECT_NE(saida().find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c_->Esgotar());
  EXPECT_TRUE(pedidos_.empty());  // the pipelined request is not served
}

}  // namespace
}  // namespace zunaro::server::detalhe
