// The machine's zone, the same on both platforms: ctest runs this program
// with TZ=America/New_York, which Linux's C library reads and Wine turns
// into Windows' "Eastern Standard Time" (on a real Windows, set that zone
// before running it). New York has summer time, and its rules changed in
// 2007, so the offset must come from the instant's own date and year.
#include <gtest/gtest.h>

#include <string>

#include "tempo/tempo.hpp"

namespace zunaro::tempo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class FusoDeNovaYork : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not in New York (run by hand, or the zone was not taken): nothing to
    // check against.
    if (NoFusoLocal(PontoUTC{sys_days{2026y / January / 15} + 12h}).deslocamento != -5h) {
      GTEST_SKIP() << "o fuso desta máquina não é o de Nova York (TZ=America/New_York)";
    }
  }
};

TEST_F(FusoDeNovaYork, DeslocamentoDoInstanteNaoDoMomentoAtual) {
  struct Caso {
    sys_seconds utc;
    seconds esperado;
    const char* rfc;
  };
  const Caso casos[] = {
      {sys_days{2026y / January / 15} + 17h, -5h, "2026-01-15T12:00:00-05:00"},
      {sys_days{2026y / July / 1} + 16h, -4h, "2026-07-01T12:00:00-04:00"},
      // The rules of 2007 on: summer time from the second Sunday of March.
      {sys_days{2026y / March / 20} + 16h, -4h, "2026-03-20T12:00:00-04:00"},
      // The rules before: from the first Sunday of April.
      {sys_days{2006y / March / 20} + 17h, -5h, "2006-03-20T12:00:00-05:00"},
      {sys_days{2006y / April / 10} + 16h, -4h, "2006-04-10T12:00:00-04:00"},
      // Around the change of 8 March 2026, 07:00 UTC (02:00 standard time).
      {sys_days{2026y / March / 8} + 6h + 59min + 59s, -5h, "2026-03-08T01:59:59-05:00"},
      {sys_days{2026y / March / 8} + 7h, -4h, "2026-03-08T03:00:00-04:00"},
      // And back on 1 November 2026, 06:00 UTC (02:00 summer time).
      {sys_days{2026y / November / 1} + 5h + 59min + 59s, -4h, "2026-11-01T01:59:59-04:00"},
      {sys_days{2026y / November / 1} + 6h, -5h, "2026-11-01T01:00:00-05:00"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rfc);
    EXPECT_EQ(DeslocamentoLocal(c.utc), c.esperado);
    EXPECT_EQ(RFC3339(NoFusoLocal(PontoUTC{c.utc})), c.rfc);
  }
  const Instante agora = Agora();
  EXPECT_EQ(agora.deslocamento, NoFusoLocal(agora.utc).deslocamento);
}

TEST_F(FusoDeNovaYork, LerRFC3339RestauraODeslocamentoGravadoNaoODaMaquina) {
  auto t = LerRFC3339("2026-12-14T17:30:12.1234567-03:00");
  ASSERT_TRUE(t) << t.error().Mensagem();
  EXPECT_EQ(t->deslocamento, -3h);
  EXPECT_EQ(RFC3339ComFracao(*t), "2026-12-14T17:30:12.1234567-03:00");
  EXPECT_EQ(FormatoID(*t), "20261214T173012.123456700");
  EXPECT_EQ(DataHora(*t), "2026-12-14 17:30:12");
  EXPECT_EQ(NoFusoLocal(t->utc).deslocamento, -5h);
  EXPECT_EQ(DataHora(NoFusoLocal(t->utc)), "2026-12-14 15:30:12");
}

TEST_F(FusoDeNovaYork, InstantesForaDoCalendarioDoSistemaNaoQuebram) {
  // Before 1601 and far after 9999: some offset, never a crash.
  for (const sys_seconds t :
       {sys_seconds{sys_days{1500y / June / 1}}, sys_seconds{sys_days{1601y / January / 1}},
        sys_seconds{sys_days{9999y / December / 31}}}) {
    const seconds d = DeslocamentoLocal(t);
    EXPECT_TRUE(d >= -5h && d <= -4h) << d.count();
  }
}

}  // namespace
}  // namespace zunaro::tempo
