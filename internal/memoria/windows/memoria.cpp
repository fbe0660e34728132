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

bool somenteLeitura(DWORD protecao) {
  switch (protecao & 0xFF) {
    case PAGE_READONLY:
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
      return true;
    default:
      return false;
  }
}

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

void SoltarCodigo() {
  // Unlocking pages that are not locked takes them out of the working set
  // (documented for VirtualUnlock); the call then reports ERROR_NOT_LOCKED.
  // Only the read-only and executable parts of loaded images: the system
  // keeps any page of them that was changed (a relocated one) in the page
  // file or its cache, so nothing is lost either way, but the heaps and
  // stacks are left to the system's own trimming.
  MEMORY_BASIC_INFORMATION m;
  const char* p = nullptr;
  while (VirtualQuery(p, &m, sizeof m) == sizeof m) {
    if (m.State == MEM_COMMIT && m.Type == MEM_IMAGE && somenteLeitura(m.Protect) &&
        (m.Protect & PAGE_GUARD) == 0) {
      (void)VirtualUnlock(m.BaseAddress, m.RegionSize);
    }
    const char* proximo = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
    if (proximo <= p) break;
    p = proximo;
  }
}

}  // namespace zunaro::memoria
