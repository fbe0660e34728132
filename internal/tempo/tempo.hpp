#pragma once
// Time as the agent writes it. An Instante is a point on the UTC time line
// plus the UTC offset that was in force where it was taken, so a punch read
// back from disk prints the wall-clock time of its capture even after the
// machine's time zone changed.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::tempo {

using Nanos = std::chrono::nanoseconds;
using PontoUTC = std::chrono::sys_time<Nanos>;

struct Instante {
  PontoUTC utc{};
  std::chrono::seconds deslocamento{0};  // local wall clock = utc + deslocamento

  // Instants compare on the time line only; the offset is presentation.
  friend bool operator==(const Instante& a, const Instante& b) { return a.utc == b.utc; }
  // On the tick counts: libc++ 16 (the fuzz build) has no <=> for time points.
  friend std::strong_ordering operator<=>(const Instante& a, const Instante& b) {
    return a.utc.time_since_epoch().count() <=> b.utc.time_since_epoch().count();
  }
};

// The wall clock now, with the local zone's offset at this instant.
Instante Agora();
// The given instant with the local zone's offset in force at that instant.
Instante NoFusoLocal(PontoUTC utc);

// A clock that tests can replace.
using Relogio = std::function<Instante()>;

// Years a four-digit rendering can hold (0 to 9999, local wall clock).
bool AnoRepresentavel(const Instante& t);

// 2026-12-14T17:30:12.1234567-03:00: fraction with trailing zeros dropped
// (absent when zero); "Z" for a zero offset.
std::string RFC3339ComFracao(const Instante& t);
// 2026-12-14T17:30:12-03:00 (fraction truncated away).
std::string RFC3339(const Instante& t);
// Accepts the RFC 3339 form with or without a fraction (up to 9 digits) and
// with "Z" or a numeric offset; restores instant and offset. Only upper-case
// "T" and "Z" are accepted, and instants outside what PontoUTC can hold
// (1677-09-21 to 2262-04-11 UTC, nanoseconds in 64 bits) are refused.
Resultado<Instante> LerRFC3339(std::string_view texto);

// 20261214T173012.123456700 (queue item identity; nine fraction digits).
std::string FormatoID(const Instante& t);
// 2026-12-14 17:30:12 (punch answer and backend form).
std::string DataHora(const Instante& t);
// 2026-12-14 17:30:12.123 (log line; milliseconds truncated).
std::string DataHoraLog(const Instante& t);

// DataHoraLog of the local time at `utc`, for a stream of instants that
// mostly share their second (a busy log): the zone lookup and the calendar
// text are redone only when the second changes, the milliseconds every time.
// A zone change made meanwhile shows from the next second on. One per thread.
// Trivially destructible, so that a thread_local one still works for lines
// logged while the process's destructors run.
class CarimboDeLog {
 public:
  // Valid until the next call.
  std::string_view operator()(PontoUTC utc);

 private:
  std::chrono::sys_seconds segundo_{std::chrono::sys_seconds::min()};
  char texto_[48] = {};
  std::size_t tamanho_ = 0;
};

// Duration text in its compact form, after rounding to the nearest
// millisecond with halves away from zero: "0s", "15ms", "1.5s", "1m2.5s",
// "1h0m0s".
std::string DuracaoCompacta(Nanos d);

// Platform seam (<plataforma>/tempo.cpp).
// The UTC offset of the machine's local zone at the given instant.
std::chrono::seconds DeslocamentoLocal(std::chrono::sys_seconds utc);
// Makes the next reading of the local zone honour a changed zone setting (the
// TZ variable on POSIX); the zone is otherwise read once per process. On
// Windows every reading asks for the current settings, so this does nothing.
void RecarregarFuso();

}  // namespace zunaro::tempo
