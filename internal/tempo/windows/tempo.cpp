// Local zone through the Windows time-zone settings: the zone's rules for the
// year of the instant (GetTimeZoneInformationForYear, so past rule changes
// come out right), applied by SystemTimeToTzSpecificLocalTime. The Ex forms
// would do both in one call, but Wine does not implement them.
#include <windows.h>

#include <cstdint>

#include "tempo/tempo.hpp"

namespace zunaro::tempo {

namespace {

// FILETIME counts 100 ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kSegundos1601Ate1970 = 11644473600;
constexpr std::int64_t kTicksPorSegundo = 10'000'000;
// SYSTEMTIME holds years up to 30827.
constexpr std::int64_t kUltimoSegundo = 910670515199;  // 30827-12-31T23:59:59Z since 1970

FILETIME filetimeDe(std::int64_t segundosDesde1970) {
  const auto ticks =
      static_cast<std::uint64_t>((segundosDesde1970 + kSegundos1601Ate1970) * kTicksPorSegundo);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

std::int64_t ticksDe(const SYSTEMTIME& st, bool& ok) {
  FILETIME ft;
  ok = SystemTimeToFileTime(&st, &ft) != FALSE;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

}  // namespace

std::chrono::seconds DeslocamentoLocal(std::chrono::sys_seconds utc) {
  DYNAMIC_TIME_ZONE_INFORMATION dinamico{};
  if (GetDynamicTimeZoneInformation(&dinamico) == TIME_ZONE_ID_INVALID) {
    return std::chrono::seconds{0};
  }
  const std::chrono::seconds padrao{-static_cast<std::int64_t>(dinamico.Bias) * 60};
  // With automatic summer time switched off, Windows shows standard time all
  // year.
  if (dinamico.DynamicDaylightTimeDisabled) return padrao;

  const std::int64_t s = utc.time_since_epoch().count();
  // Instants that SYSTEMTIME cannot hold get the zone's standard offset.
  if (s < -kSegundos1601Ate1970 || s > kUltimoSegundo) return padrao;
  const FILETIME ft = filetimeDe(s);
  SYSTEMTIME utcSt{}, localSt{};
  if (!FileTimeToSystemTime(&ft, &utcSt)) return padrao;
  TIME_ZONE_INFORMATION regras{};
  if (!GetTimeZoneInformationForYear(utcSt.wYear, &dinamico, &regras)) return padrao;
  if (!SystemTimeToTzSpecificLocalTime(&regras, &utcSt, &localSt)) return padrao;
  bool okUtc = false, okLocal = false;
  const std::int64_t diferenca = ticksDe(localSt, okLocal) - ticksDe(utcSt, okUtc);
  if (!okUtc || !okLocal) return padrao;
  return std::chrono::seconds{diferenca / kTicksPorSegundo};
}

void RecarregarFuso() {
  // Nothing is kept between readings: every one asks Windows for the zone's
  // current settings.
}

}  // namespace zunaro::tempo
