// The owner of the other end of a loopback connection, found in the text of
// the kernel's socket table.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zunaro::server
