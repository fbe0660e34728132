// nghttp2 1.52 (Debian 12's), built with MinGW-w64, reads its monotonic clock
// through clock_gettime and falls back on time_now_sec(), a function it
// compiles only where GetTickCount64 is missing: the static library then
// leaves that name undefined. This supplies it, monotonic as the caller
// expects. Goes away with a newer nghttp2 (or a patched build of it).

#include <windows.h>

#include <cstdint>

extern "C" std::uint64_t time_now_sec(void) {
  return GetTickCount64() / 1000;
}
