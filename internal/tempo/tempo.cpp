/*
 * Turns instants (nanoseconds in UTC plus an offset in seconds) into text and reads RFC 3339 text
 * back. The writers of dates go through paredeDe, which adds the offset once and splits the result
 * into calendar fields; LerRFC3339 does the reverse and subtracts it. The system's zone is asked
 * for only in NoFusoLocal, so every other function trusts the offset the instant carries. The one
 * state kept between calls is the last formatted second inside CarimboDeLog.
 */
#include "tempo/tempo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace zunaro::tempo {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::int64_t kNanosPorSegundo = 1'000'000'000;
// Whole seconds that fit in PontoUTC with any fraction added, both signs.
constexpr std::int64_t kLimiteSegundos =
    std::numeric_limits<std::int64_t>::max() / kNanosPorSegundo;

// The wall clock of an instant, broken down.
struct Parede {
  std::chrono::year_month_day data;
  std::chrono::hh_mm_ss<seconds> hora;
  std::int64_t nanos = 0;  // 0..999999999
};

// Tests against the limits before adding, since signed overflow is undefined behaviour in C++. On
// false, `soma` is left untouched.
bool somar(std::int64_t a, std::int64_t b, std::int64_t& soma) {
  if ((b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) ||
      (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)) {
    return false;
  }
  soma = a + b;
  return true;
}

// Local seconds since the epoch, or nothing when the offset pushes them out of
// 64 bits (only an absurd offset can).
std::optional<std::int64_t> segundosLocais(const Instante& t) {
  // floor, not a truncating cast: half a second before the epoch belongs to second -1, not 0.
  const sys_seconds s = floor<seconds>(t.utc);
  std::int64_t total = 0;
  if (!somar(s.time_since_epoch().count(), t.deslocamento.count(), total)) return std::nullopt;
  return total;
}

Parede paredeDe(const Instante& t) {
  const sys_seconds s = floor<seconds>(t.utc);
  Parede p{};
  // Never negative, because `s` was rounded down: an instant at -0.5 s gives second -1 and
  // 500000000 nanos.
  p.nanos = (t.utc - s).count();
  // An offset that overflows cannot be shown; the UTC wall clock is the least
  // surprising text for it (callers check AnoRepresentavel first).
  const std::int64_t local = segundosLocais(t).value_or(s.time_since_epoch().count());
  const sys_seconds wall{seconds{local}};
  // Rounding down also keeps the time of day positive before 1970: local second -1 falls on day -1
  // at 23:59:59.
  const sys_days dia = floor<days>(wall);
  p.data = std::chrono::year_month_day{dia};
  p.hora = std::chrono::hh_mm_ss<seconds>{wall - dia};
  return p;
}

int ano(const Parede& p) {
  return static_cast<int>(p.data.year());
}
unsigned mes(const Parede& p) {
  return static_cast<unsigned>(p.data.month());
}
unsigned dia(const Parede& p) {
  return static_cast<unsigned>(p.data.day());
}
long long horas(const Parede& p) {
  return p.hora.hours().count();
}
long long minutos(const Parede& p) {
  return p.hora.minutes().count();
}
long long segs(const Parede& p) {
  return p.hora.seconds().count();
}

// "Z" for UTC, otherwise ±hh:mm; seconds of an offset (only historical local
// mean times have them) are dropped toward zero.
void anexarDeslocamento(fmt::memory_buffer& saida, seconds deslocamento) {
  const std::int64_t total = deslocamento.count();
  if (total == 0) {
    saida.push_back('Z');
    return;
  }
  // Division truncates toward zero: -9052 s becomes -150 minutes, written "-02:30". The sign is
  // taken from the minutes, so an offset of -30 s comes out as "+00:00".
  std::int64_t minutosTotais = total / 60;
  char sinal = '+';
  if (minutosTotais < 0) {
    sinal = '-';
    minutosTotais = -minutosTotais;
  }
  fmt::format_to(std::back_inserter(saida), "{}{:02}:{:02}", sinal, minutosTotais / 60,
                 minutosTotais % 60);
}

void anexarDataHora(fmt::memory_buffer& saida, const Parede& p, char separador) {
  fmt::format_to(std::back_inserter(saida), "{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", ano(p), mes(p),
                 dia(p), separador, horas(p), minutos(p), segs(p));
}

std::string rfc3339(const Instante& t, bool comFracao) {
  const Parede p = paredeDe(t);
  fmt::memory_buffer saida;
  anexarDataHora(saida, p, 'T');
  // The zero test also protects the trimming loop: some digit is nonzero, so it stops before the
  // string is empty. 120000000 nanos are written as ".12".
  if (comFracao && p.nanos != 0) {
    std::string fracao = fmt::format("{:09}", p.nanos);
    while (fracao.back() == '0') fracao.pop_back();
    saida.push_back('.');
    saida.append(fracao);
  }
  anexarDeslocamento(saida, t.deslocamento);
  return fmt::to_string(saida);
}

// Reads exactly `n` decimal digits at `pos`.
bool digitos(std::string_view texto, std::size_t pos, std::size_t n, int& valor) {
  if (pos + n > texto.size()) return false;
  valor = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = texto[i];
    if (c < '0' || c > '9') return false;
    valor = valor * 10 + (c - '0');
  }
  return true;
}

// A position past the end answers false, so the parser can probe for optional parts without
// checking the length first.
bool caractere(std::string_view texto, std::size_t pos, char esperado) {
  return pos < texto.size() && texto[pos] == esperado;
}

Erro invalido(std::string_view texto) {
  constexpr std::size_t kMaximo = 64;  // the text may come from a damaged file
  std::string_view mostrado = texto.substr(0, kMaximo);
  return Erro(fmt::format("data e hora RFC 3339 inválida: \"{}{}\"", mostrado,
                          texto.size() > kMaximo ? "..." : ""));
}

}  // namespace

// The offset is the one in force at `utc` itself, not now, so an old instant keeps the summer time
// of its own date.
Instante NoFusoLocal(PontoUTC utc) {
  return Instante{utc, DeslocamentoLocal(floor<seconds>(utc))};
}

Instante Agora() {
  // The clock's tick depends on the standard library, hence the explicit cast to Nanos.
  return NoFusoLocal(std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now()));
}

// Judges the local year, the one that gets printed: 0 to 9999 fit the four-digit field. An offset
// that overflows counts as not representable.
bool AnoRepresentavel(const Instante& t) {
  const auto local = segundosLocais(t);
  if (!local) return false;
  constexpr std::int64_t kPrimeiro =
      std::chrono::duration_cast<seconds>(
          sys_days{std::chrono::year{0} / std::chrono::January / 1}.time_since_epoch())
          .count();
  constexpr std::int64_t kAposUltimo =
      std::chrono::duration_cast<seconds>(
          sys_days{std::chrono::year{10000} / std::chrono::January / 1}.time_since_epoch())
          .count();
  return *local >= kPrimeiro && *local < kAposUltimo;
}

std::string RFC3339ComFracao(const Instante& t) {
  return rfc3339(t, true);
}

std::string RFC3339(const Instante& t) {
  return rfc3339(t, false);
}

// Stricter than the RFC: 'T' and 'Z' must be upper case, and an offset is required. The date and
// time sit at fixed positions, so only the fraction and the offset need a moving `pos`.
Resultado<Instante> LerRFC3339(std::string_view texto) {
  int a = 0, me = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digitos(texto, 0, 4, a) || !caractere(texto, 4, '-') || !digitos(texto, 5, 2, me) ||
      !caractere(texto, 7, '-') || !digitos(texto, 8, 2, d) || !caractere(texto, 10, 'T') ||
      !digitos(texto, 11, 2, h) || !caractere(texto, 13, ':') || !digitos(texto, 14, 2, mi) ||
      !caractere(texto, 16, ':') || !digitos(texto, 17, 2, s)) {
    return Falha(invalido(texto));
  }
  std::size_t pos = 19;

  std::int64_t nanos = 0;
  if (caractere(texto, pos, '.')) {
    ++pos;
    std::size_t n = 0;
    while (pos < texto.size() && texto[pos] >= '0' && texto[pos] <= '9') {
      // A tenth digit is refused rather than rounded away, which also keeps `nanos` below one
      // second.
      if (++n > 9) return Falha(invalido(texto));
      nanos = nanos * 10 + (texto[pos] - '0');
      ++pos;
    }
    if (n == 0) return Falha(invalido(texto));
    // Scales to nanoseconds by the digits read: ".5" has n = 1, so 5 is multiplied by ten eight
    // times, giving 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }

  std::int64_t deslocamento = 0;
  if (caractere(texto, pos, 'Z')) {
    ++pos;
  } else if (caractere(texto, pos, '+') || caractere(texto, pos, '-')) {
    const bool negativo = texto[pos] == '-';
    int dh = 0, dm = 0;
    if (!digitos(texto, pos + 1, 2, dh) || !caractere(texto, pos + 3, ':') ||
        !digitos(texto, pos + 4, 2, dm) || dh > 23 || dm > 59) {
      return Falha(invalido(texto));
    }
    deslocamento = (dh * 3600 + dm * 60) * (negativo ? -1 : 1);
    pos += 6;
  } else {
    return Falha(invalido(texto));
  }
  // Text left after the offset makes the whole input invalid.
  if (pos != texto.size()) return Falha(invalido(texto));

  const std::chrono::year_month_day data{std::chrono::year{a},
                                         std::chrono::month{static_cast<unsigned>(me)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // Must come before the sys_days conversion, which is only meaningful for a real date. It refuses
  // 2023-02-29, and also second 60, so leap seconds are not accepted.
  if (!data.ok() || h > 23 || mi > 59 || s > 59) return Falha(invalido(texto));

  const std::int64_t segundos =
      std::chrono::duration_cast<seconds>(sys_days{data}.time_since_epoch()).count() + h * 3600 +
      mi * 60 + s - deslocamento;
  // The strict limits leave room for the fraction: the largest second accepted, 9223372035, still
  // fits in 64 bits with 999999999 nanos added. A well-formed date such as year 9999 is refused
  // here.
  if (segundos >= kLimiteSegundos || segundos <= -kLimiteSegundos) {
    return Falha(Envolver("fora do intervalo suportado", invalido(texto)));
  }
  return Instante{PontoUTC{Nanos{segundos * kNanosPorSegundo + nanos}}, seconds{deslocamento}};
}

// Always nine fraction digits and no offset, so for years 0 to 9999 texts sharing an offset sort
// in time order.
std::string FormatoID(const Instante& t) {
  const Parede p = paredeDe(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}", ano(p), mes(p), dia(p), horas(p),
                     minutos(p), segs(p), p.nanos);
}

std::string DataHora(const Instante& t) {
  fmt::memory_buffer saida;
  anexarDataHora(saida, paredeDe(t), ' ');
  return fmt::to_string(saida);
}

std::string DataHoraLog(const Instante& t) {
  const Parede p = paredeDe(t);
  fmt::memory_buffer saida;
  anexarDataHora(saida, p, ' ');
  // Truncated, not rounded: 999999999 nanos give ".999" and never carry into the next second.
  fmt::format_to(std::back_inserter(saida), ".{:03}", p.nanos / 1'000'000);
  return fmt::to_string(saida);
}

// The view points into this object's own buffer and the next call overwrites it, so copy the text
// to keep it and do not share one object between threads without a lock.
std::string_view CarimboDeLog::operator()(PontoUTC utc) {
  constexpr std::size_t kFracao = 4;  // ".mmm"
  const sys_seconds segundo = floor<seconds>(utc);
  // The date and the zone lookup are redone only when the second changes. A zero length marks an
  // empty cache, whatever `segundo_` holds.
  if (segundo != segundo_ || tamanho_ == 0) {
    const std::string data = DataHora(NoFusoLocal(segundo));
    // Keeps four bytes free for the fraction, however long the date comes out.
    tamanho_ = std::min(data.size(), sizeof texto_ - kFracao);
    std::copy_n(data.data(), tamanho_, texto_);
    segundo_ = segundo;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(utc - segundo).count();
  char* fracao = texto_ + tamanho_;
  fracao[0] = '.';
  fracao[1] = static_cast<char>('0' + ms / 100);
  fracao[2] = static_cast<char>('0' + ms / 10 % 10);
  fracao[3] = static_cast<char>('0' + ms % 10);
  return {texto_, tamanho_ + kFracao};
}

std::string DuracaoCompacta(Nanos d) {
  const bool negativo = d.count() < 0;
  // Magnitude in unsigned arithmetic, so the most negative value has one too.
  const std::uint64_t ns =
      negativo ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());
  // Rounds to the nearest millisecond before splitting, so 59.9996 s becomes 60000 ms and prints
  // "1m0s", not "60s".
  const std::uint64_t ms = ns / 1'000'000 + (ns % 1'000'000 >= 500'000 ? 1 : 0);
  // Decided before the sign is written, so a tiny negative duration gives "0s" and not "-0s".
  if (ms == 0) return "0s";

  fmt::memory_buffer saida;
  if (negativo) saida.push_back('-');
  if (ms < 1000) {
    fmt::format_to(std::back_inserter(saida), "{}ms", ms);
    return fmt::to_string(saida);
  }
  const std::uint64_t h = ms / 3'600'000;
  const std::uint64_t m = ms / 60'000 % 60;
  const std::uint64_t s = ms / 1000 % 60;
  const std::uint64_t fracao = ms % 1000;
  if (h > 0) fmt::format_to(std::back_inserter(saida), "{}h", h);
  // Minutes appear even when zero once there are hours: 3600000 ms is "1h0m0s", and 3723500 ms is
  // "1h2m3.5s".
  if (h > 0 || m > 0) fmt::format_to(std::back_inserter(saida), "{}m", m);
  fmt::format_to(std::back_inserter(saida), "{}", s);
  if (fracao != 0) {
    std::string texto = fmt::format("{:03}", fracao);
    while (texto.back() == '0') texto.pop_back();
    saida.push_back('.');
    saida.append(texto);
  }
  saida.push_back('s');
  return fmt::to_string(saida);
}

}  // namespace zunaro::tempo
