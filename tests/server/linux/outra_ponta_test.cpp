// The owner of the other end of a loopback connection: found in the text of
// the kernel's socket table, and asked of the kernel for real connections,
// one of them made by another user when the test may become one.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "server/acesso.hpp"
#include "server/linux/outra_ponta.hpp"

namespace zunaro::server {
namespace {

TEST(Acesso, AchaODonoDaOutraPontaNaTabelaDoKernel) {
  // Server 127.0.0.1:47201 (0xB861), client 127.0.0.1:40000 (0x9C40).
  const char* tabela =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:B861 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 "
      "       0 1 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:B861 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0 "
      "       0 2 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:9C40 0100007F:B861 01 00000000:00000000 00:00000000 00000000  1001 "
      "       0 3 1 0000000000000000 20 4 30 10 -1\n";
  EXPECT_EQ(uidNaTabelaTCP(tabela, "127.0.0.1:47201", "127.0.0.1:40000"), 1001u);
  EXPECT_EQ(uidNaTabelaTCP(tabela, "127.0.0.1:47201", "127.0.0.1:40001"), std::nullopt);
  EXPECT_EQ(uidNaTabelaTCP(tabela, "lixo", "127.0.0.1:40000"), std::nullopt);
  EXPECT_EQ(uidNaTabelaTCP("", "127.0.0.1:47201", "127.0.0.1:40000"), std::nullopt);
}

constexpr uid_t kNinguem = 65534;  // "nobody" on Debian

std::string texto(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A listening socket on 127.0.0.1 and one connection to it, whose client end
// a child process opens as `usuario` (this process's own user: no change).
// The child holds its end until the server's end closes.
class Conexao {
 public:
  explicit Conexao(uid_t usuario) {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escuta_, 1) != 0 || ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n)) {
      return;
    }
    filho_ = ::fork();
    if (filho_ == 0) {
      // Only what is safe after fork in a process with threads.
      if (usuario != ::getuid() &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(kNinguem, kNinguem, kNinguem) != 0 ||
           ::setresuid(usuario, usuario, usuario) != 0)) {
        ::_exit(2);
      }
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
      char b;
      while (::read(c, &b, 1) > 0) {
      }
      ::_exit(0);
    }
    if (filho_ < 0) return;
    sockaddr_in r{};
    n = sizeof r;
    aceito_ = ::accept(escuta_, reinterpret_cast<sockaddr*>(&r), &n);
    sockaddr_in l{};
    n = sizeof l;
    if (aceito_ < 0 || ::getsockname(aceito_, reinterpret_cast<sockaddr*>(&l), &n) != 0) return;
    local_ = texto(l);
    remoto_ = texto(r);
  }
  ~Conexao() {
    if (aceito_ >= 0) ::close(aceito_);
    if (escuta_ >= 0) ::close(escuta_);
    if (filho_ > 0) {
      int status = 0;
      ::waitpid(filho_, &status, 0);
    }
  }
  bool Ok() const { return !local_.empty(); }
  const std::string& Local() const { return local_; }
  const std::string& Remoto() const { return remoto_; }

 private:
  int escuta_ = -1;
  int aceito_ = -1;
  pid_t filho_ = -1;
  std::string local_, remoto_;
};

// Both ways of asking the kernel name the same owner; ends that no
// connection has are not found, and are refused.
void conferir(const Conexao& c, uid_t dono) {
  auto diag = uidPorSockDiag(c.Local(), c.Remoto());
  ASSERT_TRUE(diag.has_value()) << diag.error().Mensagem();
  EXPECT_EQ(*diag, std::optional<std::uint32_t>(dono));
  auto proc = uidPorProcNetTcp(c.Local(), c.Remoto());
  ASSERT_TRUE(proc.has_value()) << proc.error().Mensagem();
  EXPECT_EQ(*proc, std::optional<std::uint32_t>(dono));
  auto mesmo = mesmoUsuarioNaOutraPonta(c.Local(), c.Remoto());
  ASSERT_TRUE(mesmo.has_value()) << mesmo.error().Mensagem();
  EXPECT_EQ(*mesmo, dono == ::getuid());

  // No connection has these ends, but a listener holds the port the peer
  // would have: the kernel's lookup may offer that listener, which is
  // nobody's peer.
  auto ouvinte = uidPorSockDiag("127.0.0.1:1", c.Local());
  EXPECT_TRUE(!ouvinte.has_value() || !*ouvinte);
  EXPECT_FALSE(mesmoUsuarioNaOutraPonta("127.0.0.1:1", c.Local()).has_value());
  auto nenhuma = uidPorSockDiag(c.Local(), "127.0.0.1:1");
  ASSERT_TRUE(nenhuma.has_value());
  EXPECT_EQ(*nenhuma, std::nullopt);
  EXPECT_FALSE(mesmoUsuarioNaOutraPonta(c.Local(), "127.0.0.1:1").has_value());
}

TEST(Acesso, DonoDeUmaConexaoRealDoMesmoUsuario) {
  Conexao c(::getuid());
  ASSERT_TRUE(c.Ok());
  conferir(c, ::getuid());
}

TEST(Acesso, DonoDeUmaConexaoRealDeOutroUsuario) {
  if (::geteuid() != 0) GTEST_SKIP() << "só root pode abrir a conexão como outro usuário";
  Conexao c(kNinguem);
  ASSERT_TRUE(c.Ok());
  conferir(c, kNinguem);
}

}  // namespace
}  // namespace zunaro::server
