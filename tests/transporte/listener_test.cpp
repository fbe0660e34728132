// The listener's life cycle on real loopback sockets.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace zunaro::server::detalhe
