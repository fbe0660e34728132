// The certificate's calendar on Windows, through the Windows zone rules
// (tempo). The files themselves go through arquivo, owner only there too.
#include <chrono>

#include "tempo/tempo.hpp"
#include "tlsutil/tlsutil.hpp"

namespace zunaro::tlsutil::plataforma {

Resultado<std::int64_t> doisAnosDepoisNoCalendarioLocal(std::int64_t segundos) {
  using namespace std::chrono;
  const sys_seconds origem{seconds{segundos}};
  // The local wall clock, as if it were UTC, broken down.
  const sys_seconds parede = origem + tempo::DeslocamentoLocal(origem);
  const sys_days dia = floor<days>(parede);
  const year_month_day data{dia};
  const seconds hora = parede - dia;
  if (!data.ok() || static_cast<int>(data.year()) + 2 > static_cast<int>(year::max())) {
    return Falha(Erro("data dois anos depois fora do alcance do calendário local"));
  }
  // Same month and day two years on; a day the month lacks carries over
  // into the next (29 February becomes 1 March), as the C calendar does.
  const year_month_day primeiro{data.year() + years{2}, data.month(), day{1}};
  const sys_seconds alvo = sys_days{primeiro} + days{static_cast<unsigned>(data.day()) - 1} + hora;
  // Back to UTC with the offset in force then (summer time may differ): the
  // offset at a first guess, then at the instant that guess gives.
  const sys_seconds palpite = alvo - tempo::DeslocamentoLocal(alvo);
  const sys_seconds fim = alvo - tempo::DeslocamentoLocal(palpite);
  return static_cast<std::int64_t>(fim.time_since_epoch().count());
}

}  // namespace zunaro::tlsutil::plataforma
