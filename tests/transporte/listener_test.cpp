// The listener's life cycle on real loopback sockets.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/portao.hpp"
#include "logger/logger.hpp"
#include "server/transporte/motor.hpp"

namespace zunaro::server::detalhe {
namespace {

using namespace std::chrono_literals;

// Serves on a port the system picks, and returns once the port is known
// (or after 10 s, when Porta() stays 0 for the caller to assert).
std::future<Status> servir(Servidor& s) {
  auto servindo = std::async(std::launch::async, [&s] { return s.Servir("0"); });
  const auto limite = std::chrono::steady_clock::now() + 10s;
  while (s.Porta() == 0 && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(1ms);
  }
  return servindo;
}

// What a TCP connection to 127.0.0.1:porta gets: success, or the error.
boost::system::error_code conectar(std::uint16_t porta) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), porta}, ec);
  return ec;
}

// However Encerrar's close and the loop's stop are ordered, once Servir has
// returned the port takes no more connections, with the server still alive.
TEST(Listener, DepoisDeEncerrarAPortaRecusaConexoes) {
  Trabalhadores pool;
  for (int i = 0; i < 20; ++i) {
    auto s = NovoServidorHTTP([](Resposta& w, const Requisicao&) { w.status = 204; }, Limites{},
                              pool, contexto::Contexto::Novo());
    auto servindo = servir(*s);
    const std::uint16_t porta = s->Porta();
    ASSERT_NE(porta, 0);
    ASSERT_FALSE(conectar(porta));
    EXPECT_TRUE(s->Encerrar(std::chrono::steady_clock::now() + 5s));
    ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(servindo.get());
    EXPECT_EQ(conectar(porta), boost::asio::error::connection_refused) << "volta " << i;
  }
}

// Each I/O thread has an event loop of its own and connections are handed
// to them in turn: every connection is served, on all of the threads, and
// shutdown closes the idle ones on every loop and lets Servir return.
TEST(Listener, ConexoesEmTodasAsThreadsSaoAtendidasEEncerradas) {
  namespace asio = boost::asio;
  Trabalhadores pool;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  Limites limites;
  limites.threadsIO = 3;
  // Answered on the I/O thread that read the request.
  limites.imediato = [](const Requisicao&) { return true; };
  auto s = NovoServidorHTTP(
      [&](Resposta& w, const Requisicao&) {
        std::lock_guard trava(mutex);
        threads.insert(std::this_thread::get_id());
        w.status = 204;
      },
      limites, pool, contexto::Contexto::Novo());
  auto servindo = servir(*s);
  ASSERT_NE(s->Porta(), 0);

  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> clientes;
  for (int i = 0; i < 6; ++i) {
    auto c = std::make_unique<asio::ip::tcp::socket>(io);
    boost::system::error_code ec;
    c->connect({asio::ip::address_v4::loopback(), s->Porta()}, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string pedido = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(*c, asio::buffer(pedido), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string resposta;
    asio::read_until(*c, asio::dynamic_buffer(resposta), "\r\n\r\n", ec);
    ASSERT_FALSE(ec) << "conexão " << i << ": " << ec.message();
    EXPECT_TRUE(resposta.starts_with("HTTP/1.1 204")) << resposta;
    clientes.push_back(std::move(c));
  }
  {
    std::lock_guard trava(mutex);
    EXPECT_EQ(threads.size(), 3u);
  }

  // All six are idle keep-alive connections now, two on each loop.
  EXPECT_TRUE(s->Encerrar(std::chrono::steady_clock::now() + 5s));
  ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(servindo.get());
  for (auto& c : clientes) {
    char byte = 0;
    boost::system::error_code ec;
    asio::read(*c, asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
}

// Runs its action when the scope ends, however it ends.
struct AoSair {
  std::function<void()> acao;
  ~AoSair() { acao(); }
};

// One HTTP/1.1 exchange's answer on a blocking socket: the status code and
// the body (read by its Content-Length); status 0 when the connection ended
// first.
struct Lido {
  int status = 0;
  std::string corpo;
};

Lido lerResposta(boost::asio::ip::tcp::socket& s) {
  namespace asio = boost::asio;
  std::string dados;
  boost::system::error_code ec;
  const auto fim = asio::read_until(s, asio::dynamic_buffer(dados), "\r\n\r\n", ec);
  if (ec) return {};
  Lido r;
  r.status = std::stoi(dados.substr(9, 3));
  std::size_t tamanho = 0;
  const auto cl = dados.find("Content-Length: ");
  if (cl != std::string::npos && cl < fim) tamanho = std::stoul(dados.substr(cl + 16));
  r.corpo = dados.substr(fim);
  if (r.corpo.size() < tamanho) {
    std::string resto(tamanho - r.corpo.size(), '\0');
    asio::read(s, asio::buffer(resto), ec);
    if (ec) return {};
    r.corpo += resto;
  }
  return r;
}

std::unique_ptr<boost::asio::ip::tcp::socket> pedir(boost::asio::io_context& io,
                                                    std::uint16_t porta, const std::string& alvo) {
  namespace asio = boost::asio;
  auto c = std::make_unique<asio::ip::tcp::socket>(io);
  boost::system::error_code ec;
  c->connect({asio::ip::address_v4::loopback(), porta}, ec);
  if (ec) return nullptr;
  const std::string pedido = "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(*c, asio::buffer(pedido), ec);
  if (ec) return nullptr;
  return c;
}

// What goes wrong outside any handler reaches the log the listener is
// given (the windowed agent has no standard error), one line whatever the
// message holds: a request answered on the I/O thread whose test throws.
TEST(Listener, ErroForaDosHandlersVaiParaOLog) {
  namespace asio = boost::asio;
  apoio::PastaTemporaria pasta("transporte_log_");
  ASSERT_FALSE(pasta.Caminho().empty());
  logger::Log log;
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));

  Trabalhadores pool;
  std::promise<void> lancou;
  Limites limites;
  limites.log = &log;
  limites.imediato = [&](const Requisicao&) -> bool {
    lancou.set_value();
    throw std::runtime_error("imediato falhou\nlinha forjada");
  };
  auto s = NovoServidorHTTP([](Resposta& w, const Requisicao&) { w.status = 204; }, limites, pool,
                            contexto::Contexto::Novo());
  auto servindo = servir(*s);
  ASSERT_NE(s->Porta(), 0);
  asio::io_context io;
  auto c = pedir(io, s->Porta(), "/");
  ASSERT_TRUE(c);
  lancou.get_future().wait();
  c.reset();
  // Servir returns only once its loop has caught and reported the error.
  (void)s->Encerrar(std::chrono::steady_clock::now() + 2s);
  ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(servindo.get());
  log.Fechar();

  std::ifstream arquivo(pasta.Caminho() / "agente.log", std::ios::binary);
  std::stringstream texto;
  texto << arquivo.rdbuf();
  const std::string conteudo = texto.str();
  EXPECT_NE(conteudo.find("ERROR"), std::string::npos) << conteudo;
  EXPECT_NE(conteudo.find("servidor: imediato falhou\\nlinha forjada\n"), std::string::npos)
      << conteudo;
  EXPECT_EQ(conteudo.find("\nlinha forjada"), std::string::npos) << conteudo;
}

// One handler thread and one place in its wait line: a third request in
// flight is answered at once by Limites::lotado (or a plain 503 without
// it), its handler never runs, and routes answered on the I/O thread are
// not held up meanwhile. Once the handlers return, the pool takes requests
// again.
TEST(Listener, PoolCheioRespondeSemRodarOHandler) {
  struct Caso {
    const char* nome;
    bool comLotado;
    const char* corpo503;
  } casos[] = {
      {"resposta do dono", true, "lotado"},
      {"resposta simples", false, "503 Service Unavailable\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Trabalhadores pool({}, 1, 1, 1);
    apoio::Portao portao;
    const auto passar = portao.Passagem();
    Limites limites;
    limites.imediato = [](const Requisicao& r) { return r.caminho == "/imediato"; };
    if (caso.comLotado) {
      limites.lotado = [](Resposta& w, const Requisicao&) {
        w.status = 503;
        w.corpo = "lotado";
      };
    }
    auto s = NovoServidorHTTP(
        [&](Resposta& w, const Requisicao& r) {
          if (r.caminho == "/preso") passar();
          w.status = 204;
        },
        limites, pool, contexto::Contexto::Novo());
    auto servindo = servir(*s);
    ASSERT_NE(s->Porta(), 0);
    // Whatever ends the case, no handler stays shut in and Servir returns.
    AoSair fim{[&] {
      portao.Abrir();
      s->Encerrar(std::chrono::steady_clock::now() + 5s);
    }};

    boost::asio::io_context io;
    // The first holds the only thread.
    auto a = pedir(io, s->Porta(), "/preso");
    ASSERT_TRUE(a);
    ASSERT_TRUE(portao.EsperarEntradas(1));
    // Of the next two, one waits for the thread and the other finds the
    // line full, whichever the loop reads first.
    auto b = pedir(io, s->Porta(), "/preso");
    auto c = pedir(io, s->Porta(), "/preso");
    ASSERT_TRUE(b && c);
    auto i = pedir(io, s->Porta(), "/imediato");
    ASSERT_TRUE(i);
    EXPECT_EQ(lerResposta(*i).status, 204);

    // b and c are read in turn after the gate opens; the refused one was
    // answered already, the other waits for its handler.
    portao.Abrir();
    const Lido rb = lerResposta(*b), rc = lerResposta(*c);
    EXPECT_EQ(lerResposta(*a).status, 204);
    const bool bRecusado = rb.status == 503;
    const Lido& recusado = bRecusado ? rb : rc;
    const Lido& atendido = bRecusado ? rc : rb;
    EXPECT_EQ(recusado.status, 503);
    EXPECT_EQ(recusado.corpo, caso.corpo503);
    EXPECT_EQ(atendido.status, 204);
    EXPECT_EQ(portao.Entradas(), 2) << "the refused request's handler never ran";
    // The pool takes requests again.
    auto d = pedir(io, s->Porta(), "/preso");
    ASSERT_TRUE(d);
    EXPECT_EQ(lerResposta(*d).status, 204);

    EXPECT_TRUE(s->Encerrar(std::chrono::steady_clock::now() + 5s));
    ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(servindo.get());
  }
}

}  // namespace
}  // namespace zunaro::server::detalhe
