/*
 * Checks how instants become text and are read back, and how durations are shortened to text. The
 * formatting tests build an Instante by hand from a UTC point and an offset, so the expected
 * strings do not depend on the machine's zone; the parsing tests go the other way and compare both
 * parts. The log-stamp test does use the local zone, but on both sides of its comparison. base()
 * supplies the instant shared by the formatting, parsing and log-stamp tables; the tests pass no
 * state to each other and can run in any order.
 */
#include "tempo/tempo.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zunaro::tempo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-14 20:30:12 UTC plus `nanos`.
PontoUTC base(std::int64_t nanos) {
  // The whole-second date becomes a PontoUTC before the nanoseconds are added, so nothing is lost:
  // base(123456700) is 20:30:12.1234567 UTC.
  return PontoUTC{sys_days{2026y / December / 14} + 20h + 30min + 12s} + Nanos{nanos};
}

// One input, an offset and the nanoseconds past base(), with the text each of the five formatters
// must give for it.
struct CasoFormato {
  seconds deslocamento;
  std::int64_t nanos;
  // Local time with nine fraction digits even when they are zero, and no offset.
  const char* id;
  // Trailing zeros of the fraction are dropped, and the point goes with them when the fraction is
  // zero.
  const char* rfcFracao;
  const char* rfc;
  const char* dataHora;
  // Three fraction digits, cut from the nanoseconds: 123456700 gives .123 and 1 gives .000.
  const char* log;
};

TEST(Tempo, FormatosPorDeslocamentoEFracao) {
  // The wall clock is UTC plus the offset: 20:30:12 at -3h is 17:30:12 the same day, and at +5h45
  // it is 02:15:12 the next day. A zero offset is written as Z, not +00:00.
  const CasoFormato casos[] = {
      {-3h, 0, "20261214T173012.000000000", "2026-12-14T17:30:12-03:00",
       "2026-12-14T17:30:12-03:00", "2026-12-14 17:30:12", "2026-12-14 17:30:12.000"},
      {-3h, 1, "20261214T173012.000000001", "2026-12-14T17:30:12.000000001-03:00",
       "2026-12-14T17:30:12-03:00", "2026-12-14 17:30:12", "2026-12-14 17:30:12.000"},
      {-3h, 123456700, "20261214T173012.123456700", "2026-12-14T17:30:12.1234567-03:00",
       "2026-12-14T17:30:12-03:00", "2026-12-14 17:30:12", "2026-12-14 17:30:12.123"},
      // +05:45 carries the wall clock over midnight into the next day.
      {5h + 45min, 0, "20261215T021512.000000000", "2026-12-15T02:15:12+05:45",
       "2026-12-15T02:15:12+05:45", "2026-12-15 02:15:12", "2026-12-15 02:15:12.000"},
      {5h + 45min, 1, "20261215T021512.000000001", "2026-12-15T02:15:12.000000001+05:45",
       "2026-12-15T02:15:12+05:45", "2026-12-15 02:15:12", "2026-12-15 02:15:12.000"},
      {5h + 45min, 123456700, "20261215T021512.123456700", "2026-12-15T02:15:12.1234567+05:45",
       "2026-12-15T02:15:12+05:45", "2026-12-15 02:15:12", "2026-12-15 02:15:12.123"},
      {0s, 0, "20261214T203012.000000000", "2026-12-14T20:30:12Z", "2026-12-14T20:30:12Z",
       "2026-12-14 20:30:12", "2026-12-14 20:30:12.000"},
      {0s, 1, "20261214T203012.000000001", "2026-12-14T20:30:12.000000001Z", "2026-12-14T20:30:12Z",
       "2026-12-14 20:30:12", "2026-12-14 20:30:12.000"},
      // Milliseconds are truncated, never rounded up.
      {0s, 999999999, "20261214T203012.999999999", "2026-12-14T20:30:12.999999999Z",
       "2026-12-14T20:30:12Z", "2026-12-14 20:30:12", "2026-12-14 20:30:12.999"},
      {0s, 500000000, "20261214T203012.500000000", "2026-12-14T20:30:12.5Z", "2026-12-14T20:30:12Z",
       "2026-12-14 20:30:12", "2026-12-14 20:30:12.500"},
  };
  for (const auto& c : casos) {
    // The offset changes the wall clock that is printed, not the instant itself.
    const Instante t{base(c.nanos), c.deslocamento};
    SCOPED_TRACE(c.rfcFracao);
    EXPECT_EQ(FormatoID(t), c.id);
    EXPECT_EQ(RFC3339ComFracao(t), c.rfcFracao);
    EXPECT_EQ(RFC3339(t), c.rfc);
    EXPECT_EQ(DataHora(t), c.dataHora);
    EXPECT_EQ(DataHoraLog(t), c.log);
  }
}

TEST(Tempo, InstanteAntesDeEpocaEInicioDeAno) {
  // Negative time values must floor, not truncate, into the previous second.
  const Instante t{PontoUTC{sys_days{1969y / December / 31} + 23h + 59min + 59s} + 250ms, 0s};
  // The point lies 750 ms before the epoch. Flooring gives second -1, which is 23:59:59, and a
  // fraction of .25; truncating toward zero would give second 0 with a negative remainder.
  EXPECT_EQ(RFC3339ComFracao(t), "1969-12-31T23:59:59.25Z");
  // 12:05:03 less three hours is 09:05:03, so month, day, hour, minute and second all need a
  // leading zero.
  EXPECT_EQ(FormatoID(Instante{PontoUTC{sys_days{2027y / January / 2} + 12h + 5min + 3s}, -3h}),
            "20270102T090503.000000000");
}

TEST(Tempo, CarimboDeLogIgualAoTextoCompletoAoLongoDeUmFluxo) {
  // Instants within one second, across the next, back again (the clock was
  // set back), before the epoch and at a year's turn: each text must be the
  // one DataHoraLog gives for the local time of that instant.
  const PontoUTC t = base(0);
  // The last nanosecond of 2026 in UTC; one more nanosecond starts 2027.
  const PontoUTC virada{sys_days{2027y / January / 1} - 1ns};
  const PontoUTC instantes[] = {
      t,         t + 1ms,
      t + 999ms, t + 999999999ns,
      t + 1s,    t + 1s + 7ms,
      t + 250ms, t - 1ns,
      t - 1s,    t + 1h,
      virada,    virada + 1ns,
      virada,    PontoUTC{sys_days{1969y / December / 31} + 23h + 59min + 59s + 250ms},
  };
  // One object takes the whole sequence on purpose: text wrongly carried over from an earlier call
  // would show up here, and a new object for each instant would hide it.
  CarimboDeLog carimbo;
  for (const PontoUTC utc : instantes) {
    SCOPED_TRACE(RFC3339ComFracao(Instante{utc, 0s}));
    // The expected text goes through NoFusoLocal too, so the test holds in whatever zone the
    // machine has.
    EXPECT_EQ(carimbo(utc), DataHoraLog(NoFusoLocal(utc)));
  }
}

TEST(Tempo, LerRFC3339FracoesEFormasEquivalentes) {
  struct Caso {
    const char* texto;
    std::int64_t nanos;
    seconds deslocamento;
  };
  // Fraction digits count from the left, so .1 and .100 are both 100000000 ns. In the last case
  // 17:30:12.5 at -03:00 is 20:30:12.5 UTC, which is base(500000000).
  const Caso casos[] = {
      {"2026-12-14T20:30:12.1Z", 100000000, 0s},   {"2026-12-14T20:30:12.000000001Z", 1, 0s},
      {"2026-12-14T20:30:12.100Z", 100000000, 0s}, {"2026-12-14T20:30:12+00:00", 0, 0s},
      {"2026-12-14T20:30:12-00:00", 0, 0s},        {"2026-12-14T17:30:12.5-03:00", 500000000, -3h},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto t = LerRFC3339(c.texto);
    // An ASSERT, because the lines after it read the value inside t.
    ASSERT_TRUE(t) << t.error().Mensagem();
    EXPECT_EQ(t->utc, base(c.nanos));
    EXPECT_EQ(t->deslocamento, c.deslocamento);
  }
}

TEST(Tempo, LerRFC3339RecusaFormasInvalidas) {
  const char* ruins[] = {
      "",
      "2026-12-14",
      "2026-12-14T20:30:12",              // no zone
      "2026-12-14t20:30:12Z",             // lower-case t
      "2026-12-14T20:30:12z",             // lower-case z
      "2026-12-14 20:30:12Z",             // space instead of T
      "2026-12-14T20:30:12.Z",            // point without digits
      "2026-12-14T20:30:12.1234567890Z",  // ten digits
      "2026-12-14T20:30:12,5Z",
      "2026-12-14T20:30:12Z ",
      " 2026-12-14T20:30:12Z",
      "2026-12-14T20:30:12+0300",
      "2026-12-14T20:30:12+03",
      "2026-12-14T20:30:12+24:00",
      "2026-12-14T20:30:12+03:60",
      "2026-12-14T24:00:00Z",
      "2026-12-14T23:60:00Z",
      "2026-12-14T23:59:60Z",
      "2026-13-01T00:00:00Z",
      "2026-00-01T00:00:00Z",
      "2026-02-29T00:00:00Z",  // not a leap year
      "2026-04-31T00:00:00Z",
      "2026-12-00T00:00:00Z",
      "26-12-14T20:30:12Z",
      "+2026-12-14T20:30:12Z",
      "2026-1a-14T20:30:12Z",
      "10000-01-01T00:00:00Z",
      // Outside what 64-bit nanoseconds hold.
      "2262-04-12T00:00:00Z",
      "1677-09-21T00:00:00Z",
      "9999-12-31T23:59:59Z",
  };
  for (const char* texto : ruins) {
    SCOPED_TRACE(texto);
    EXPECT_FALSE(LerRFC3339(texto));
  }
  // The accepted neighbours of the refused texts: a real leap day, then instants just inside
  // signed 64-bit nanoseconds, which run from 1677-09-21T00:12:43.145224192Z to
  // 2262-04-11T23:47:16.854775807Z.
  EXPECT_TRUE(LerRFC3339("2028-02-29T00:00:00Z"));
  EXPECT_TRUE(LerRFC3339("2262-04-11T23:47:15.999999999Z"));
  EXPECT_TRUE(LerRFC3339("1677-09-21T00:12:45Z"));
}

TEST(Tempo, AnoRepresentavelSoDeZeroA9999) {
  // A UTC point in nanoseconds cannot reach year 0 or 9999, so the test starts from 2200 and gets
  // to those years through the offset alone.
  const PontoUTC t{sys_days{2200y / January / 1}};
  // Gives t the offset, in seconds, that puts its local time exactly at alvo.
  auto ate = [&](sys_seconds alvo) {
    return Instante{t, duration_cast<seconds>(alvo - time_point_cast<seconds>(t))};
  };
  EXPECT_TRUE(AnoRepresentavel(Instante{t, 0s}));
  EXPECT_TRUE(AnoRepresentavel(ate(sys_days{9999y / December / 31} + 23h + 59min + 59s)));
  EXPECT_FALSE(AnoRepresentavel(ate(sys_days{10000y / January / 1})));
  EXPECT_TRUE(AnoRepresentavel(ate(sys_days{0y / January / 1})));
  EXPECT_FALSE(AnoRepresentavel(ate(sys_days{-1y / December / 31} + 23h)));
  // Adding this offset to the seconds of t would overflow 64 bits; the answer must still be false.
  EXPECT_FALSE(AnoRepresentavel(Instante{t, seconds{std::numeric_limits<std::int64_t>::max()}}));
}

TEST(Tempo, DuracaoCompacta) {
  // Values are rounded to whole milliseconds, with 500us going up to 1ms, before the unit is
  // chosen: 999500us becomes 1000 ms and so "1s". Once minutes or hours appear, the smaller units
  // stay even at zero. A negative value that rounds to zero has no minus sign, and Nanos::min() is
  // included because its negation does not fit in 64 bits.
  const std::pair<Nanos, const char*> casos[] = {
      {0ns, "0s"},          {400us, "0s"},
      {499999ns, "0s"},     {500us, "1ms"},
      {1400us, "1ms"},      {1500us, "2ms"},
      {15ms, "15ms"},       {999400us, "999ms"},
      {999500us, "1s"},     {1s, "1s"},
      {1500ms, "1.5s"},     {2s, "2s"},
      {12345ms, "12.345s"}, {12345600us, "12.346s"},
      {10010ms, "10.01s"},  {60s, "1m0s"},
      {62500ms, "1m2.5s"},  {300s, "5m0s"},
      {3600s, "1h0m0s"},    {3723004ms, "1h2m3.004s"},
      {100h, "100h0m0s"},   {-1500ms, "-1.5s"},
      {-400us, "0s"},       {Nanos::min(), "-2562047h47m16.855s"},
  };
  for (const auto& [d, esperado] : casos) {
    EXPECT_EQ(DuracaoCompacta(d), esperado) << d.count() << "ns";
  }
}

}  // namespace
}  // namespace zunaro::tempo
