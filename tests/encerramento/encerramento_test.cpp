#include "encerramento/encerramento.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace zunaro::encerramento {
namespace {

TEST(Encerramento, CadaPedidoDeParadaEEsperadoEmVezDeMatar) {
  BloquearSinais();
  for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sinal);
    // Blocked, so it stays pending instead of ending the test.
    ASSERT_EQ(raise(sinal), 0);
    EXPECT_EQ(AguardarPedido(), sinal);
  }
}

}  // namespace
}  // namespace zunaro::encerramento
