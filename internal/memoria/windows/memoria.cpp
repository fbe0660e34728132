#include "memoria/memoria.hpp"

#include <windows.h>

namespace zunaro::memoria {

namespace {

// HeapOptimizeResources and its argument (Windows 8.1 and later), which the
// MinGW headers do not declare yet.
constexpr auto kOtimizarRecursos = static_cast<HEAP_INFORMATION_CLASS>(3);
struct OtimizarRecursos {
  DWORD Version = 1;
  DWORD Flags = 0;
};

}  // namespace

void AjustarAlocador() {
  // The Windows heaps keep freed blocks cached for speed. For an idle agent
  // that serves a few punches a minute, giving that memory back to the system
  // matters more. Every heap of the process (a null handle), the C library's
  // included. Older systems refuse the class, which leaves things as they
  // were.
  OtimizarRecursos opcoes;
  (void)HeapSetInformation(nullptr, kOtimizarRecursos, &opcoes, sizeof opcoes);
}

}  // namespace zunaro::memoria
