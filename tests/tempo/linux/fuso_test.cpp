// Linux's own zone tests: TZ set inside the process, POSIX zone rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tempo/tempo.hpp"

namespace zunaro::tempo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-14 20:30:12 UTC plus `nanos`.
PontoUTC base(std::int64_t nanos) {
  return PontoUTC{sys_days{2026y / December / 14} + 20h + 30min + 12s} + Nanos{nanos};
}

// Sets TZ for the duration of a test and puts the old value back afterwards.
class FusoTemporario {
 public:
  explicit FusoTemporario(const char* fuso) {
    if (const char* antes = std::getenv("TZ")) anterior_ = antes;
    ::setenv("TZ", fuso, 1);
    RecarregarFuso();
  }
  ~FusoTemporario() {
    if (anterior_) {
      ::setenv("TZ", anterior_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    RecarregarFuso();
  }
  FusoTemporario(const FusoTemporario&) = delete;
  FusoTemporario& operator=(const FusoTemporario&) = delete;

 private:
  std::optional<std::string> anterior_;
};

TEST(Tempo, LerRFC3339RestauraInstanteEDeslocamentoMesmoComOutroFuso) {
  FusoTemporario fuso("<+0545>-5:45");
  const char* textos[] = {
      "2026-12-14T17:30:12.1234567-03:00",   "2026-12-14T17:30:12-03:00",
      "2026-12-15T02:15:12.000000001+05:45", "2026-12-14T20:30:12Z",
      "2026-12-14T20:30:12.999999999Z",
  };
  for (const char* texto : textos) {
    SCOPED_TRACE(texto);
    auto t = LerRFC3339(texto);
    ASSERT_TRUE(t) << t.error().Mensagem();
    EXPECT_EQ(RFC3339ComFracao(*t), texto);
  }

  auto t = LerRFC3339("2026-12-14T17:30:12.1234567-03:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->utc, base(123456700));
  EXPECT_EQ(t->deslocamento, -3h);
  EXPECT_EQ(FormatoID(*t), "20261214T173012.123456700");
  EXPECT_EQ(DataHora(*t), "2026-12-14 17:30:12");
  // The machine's zone, by contrast, is the one just set.
  EXPECT_EQ(NoFusoLocal(t->utc).deslocamento, 5h + 45min);
}

TEST(Tempo, DeslocamentoLocalDoInstanteNaoDoMomentoAtual) {
  // A zone at -03:00 with summer time at -02:00 from October to February.
  FusoTemporario fuso("<-03>3<-02>,M10.3.0/0,M2.3.0/0");
  const Instante inverno = NoFusoLocal(PontoUTC{sys_days{2026y / July / 1} + 15h});
  const Instante verao = NoFusoLocal(PontoUTC{sys_days{2026y / January / 1} + 15h});
  EXPECT_EQ(inverno.deslocamento, -3h);
  EXPECT_EQ(verao.deslocamento, -2h);
  EXPECT_EQ(RFC3339(inverno), "2026-07-01T12:00:00-03:00");
  EXPECT_EQ(RFC3339(verao), "2026-01-01T13:00:00-02:00");

  const Instante agora = Agora();
  EXPECT_EQ(agora.deslocamento, NoFusoLocal(agora.utc).deslocamento);
}

}  // namespace
}  // namespace zunaro::tempo
