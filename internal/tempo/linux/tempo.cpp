// Local zone through the C library: tm_gmtoff is the offset in force at the
// given instant, so summer time and past zone rule changes come out right.
#include <time.h>

#include "tempo/tempo.hpp"

namespace zunaro::tempo {

std::chrono::seconds DeslocamentoLocal(std::chrono::sys_seconds utc) {
  const time_t segundos = static_cast<time_t>(utc.time_since_epoch().count());
  struct tm local {};
  if (localtime_r(&segundos, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

void RecarregarFuso() {
  tzset();
}

}  // namespace zunaro::tempo
