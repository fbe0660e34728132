// The listener's life cycle on real loopback sockets.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/transporte/motor.hpp"

namespace zunaro::server::detalhe {
namespace {

using namespace std::chrono_literals;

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
    auto servindo = std::async(std::launch::async, [&] { return s->Servir("0"); });
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (s->Porta() == 0 && std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(1ms);
    }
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
  auto servindo = std::async(std::launch::async, [&] { return s->Servir("0"); });
  const auto limite = std::chrono::steady_clock::now() + 10s;
  while (s->Porta() == 0 && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(1ms);
  }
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

}  // namespace
}  // namespace zunaro::server::detalhe
