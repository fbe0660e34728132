#include <cerrno>
#include <ctime>

#include "tlsutil/tlsutil.hpp"

namespace zunaro::tlsutil::plataforma {

Resultado<std::int64_t> doisAnosDepoisNoCalendarioLocal(std::int64_t segundos) {
  // localtime_r need not notice a changed TZ on its own.
  ::tzset();
  const std::time_t origem = static_cast<std::time_t>(segundos);
  std::tm data{};
  if (::localtime_r(&origem, &data) == nullptr) {
    return Falha(Erro::DoErrno(errno, "converter para o horário local"));
  }
  data.tm_year += 2;
  data.tm_isdst = -1;  // the offset two years on may differ (summer time)
  const std::time_t fim = std::mktime(&data);
  if (fim == static_cast<std::time_t>(-1)) {
    return Falha(Erro("data dois anos depois fora do alcance do calendário local"));
  }
  return static_cast<std::int64_t>(fim);
}

}  // namespace zunaro::tlsutil::plataforma
