// The owner of the other end of a loopback connection on Windows: the choice
// of row in the system's TCP table, over a made-up table, and the real
// lookup over a real connection.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "apoio/sistema.hpp"
#include "apoio/soquete.hpp"
#include "server/acesso.hpp"
#include "server/windows/outra_ponta.hpp"

namespace zunaro::server {
namespace {

std::uint32_t endereco(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  const unsigned char bytes[4] = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// As the table holds a port: network byte order in the low 16 bits.
std::uint32_t porta(std::uint16_t p) {
  return htons(p);
}

TEST(OutraPonta, AchaODonoDaOutraPontaNaTabela) {
  const std::uint32_t lo = endereco(127, 0, 0, 1);
  // Server 127.0.0.1:47201, client 127.0.0.1:40000 (pid 1234).
  const std::vector<LinhaTCP> tabela = {
      {lo, porta(47201), 0, 0, 900},               // the listener
      {lo, porta(47201), lo, porta(40000), 900},   // our end: the wrong way round
      {lo, porta(40000), lo, porta(47201), 1234},  // the client's end
      {lo, porta(40001), lo, porta(47201), 0},     // an end without owner
      {endereco(10, 0, 0, 1), porta(40002), lo, porta(47201), 77},
  };
  struct Caso {
    const char* local;
    const char* remoto;
    std::optional<std::uint32_t> pid;
  } casos[] = {
      {"127.0.0.1:47201", "127.0.0.1:40000", 1234u},
      {"127.0.0.1:47201", "127.0.0.1:40001", std::nullopt},  // PID 0: unknown
      {"127.0.0.1:47201", "127.0.0.1:40003", std::nullopt},  // no row
      {"127.0.0.1:47201", "127.0.0.2:40002", std::nullopt},  // another address
      {"127.0.0.1:47202", "127.0.0.1:40000", std::nullopt},  // another listener
      {"lixo", "127.0.0.1:40000", std::nullopt},
      {"127.0.0.1:47201", "127.0.0.1:99999", std::nullopt},
      {"127.0.0.1:47201", "[::1]:40000", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.local) + " <- " + c.remoto);
    EXPECT_EQ(pidNaTabelaTCP(tabela, c.local, c.remoto), c.pid);
  }
  // A port byte-swapped the other way (host order in the table) is not ours:
  // 47201 is 0xB861, read back as 0x61B8.
  const std::vector<LinhaTCP> invertida = {{lo, 40000, lo, 47201, 1234}};
  EXPECT_EQ(pidNaTabelaTCP(invertida, "127.0.0.1:47201", "127.0.0.1:40000"), std::nullopt);
  EXPECT_EQ(pidNaTabelaTCP({}, "127.0.0.1:47201", "127.0.0.1:40000"), std::nullopt);
}

// A real connection of this process to itself: Windows names this process
// as the client's owner, so the lookup says "same user". Wine keeps no owner
// in its table (PID 0), so there every lookup refuses, which is the safe
// side.
TEST(OutraPonta, ConexaoRealDoMesmoProcesso) {
  const apoio::Soquete escuta = apoio::Escutar();
  ASSERT_NE(escuta, apoio::kSemSoquete);
  const std::uint16_t p = apoio::PortaLocal(escuta);
  const apoio::Soquete cliente = apoio::Conectar("127.0.0.1", p);
  ASSERT_NE(cliente, apoio::kSemSoquete);
  const std::string local = "127.0.0.1:" + std::to_string(p);
  const std::string remoto = "127.0.0.1:" + std::to_string(apoio::PortaLocal(cliente));
  auto mesmo = mesmoUsuarioNaOutraPonta(local, remoto);
  if (apoio::SobWine()) {
    EXPECT_FALSE(mesmo.has_value()) << "o Wine passou a informar o dono; rever o teste";
  } else {
    ASSERT_TRUE(mesmo.has_value()) << mesmo.error().Mensagem();
    EXPECT_TRUE(*mesmo);
  }
  // Ends that no connection has are refused everywhere.
  EXPECT_FALSE(mesmoUsuarioNaOutraPonta(local, "127.0.0.1:1").has_value());
  apoio::Fechar(cliente);
  apoio::Fechar(escuta);
}

// What the agent decides at start from a connection of its own: Windows
// names the owner of every connection, Wine of none.
TEST(OutraPonta, TabelaNomeiaDonosSoForaDoWine) {
  EXPECT_EQ(TabelaNomeiaDonos(), !apoio::SobWine());
}

}  // namespace
}  // namespace zunaro::server
