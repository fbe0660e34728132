// The listener's life cycle on real loopback sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "server/transporte/motor.hpp"

namespace zunaro::server::detalhe {
namespace {

using namespace std::chrono_literals;

// 0 when a TCP connection to 127.0.0.1:porta is accepted, errno otherwise.
int conectar(std::uint16_t porta) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int erro = r == 0 ? 0 : errno;
  ::close(fd);
  return erro;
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
    ASSERT_EQ(conectar(porta), 0);
    EXPECT_TRUE(s->Encerrar(std::chrono::steady_clock::now() + 5s));
    ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(servindo.get());
    EXPECT_EQ(conectar(porta), ECONNREFUSED) << "volta " << i;
  }
}

}  // namespace
}  // namespace zunaro::server::detalhe
