#include "memoria/memoria.hpp"

#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zunaro::memoria {

void AjustarAlocador() {
  // glibc gives each new thread its own heap, up to eight per core; the
  // agent's dozen mostly idle threads would each keep one resident. Two are
  // plenty for a few punches a minute.
  (void)mallopt(M_ARENA_MAX, 2);
}

namespace {

struct Faixa {
  std::uintptr_t inicio;
  std::uintptr_t fim;
};

bool seCruzam(const Faixa& a, const Faixa& b) {
  return a.inicio < b.fim && b.inicio < a.fim;
}

// The mappings holding pages written since they were mapped: relocated
// tables (RELRO), code patched at load (text relocations) or later (a
// debugger's breakpoint, a library hooking functions). Those pages are
// private copies; dropping them would bring back the file's bytes. Nothing
// when the kernel cannot say.
std::optional<std::vector<Faixa>> faixasAlteradas() {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return std::nullopt;
  std::vector<Faixa> faixas;
  std::string linha;
  Faixa atual{};
  while (std::getline(smaps, linha)) {
    unsigned long long a = 0, b = 0;
    if (std::sscanf(linha.c_str(), "%llx-%llx ", &a, &b) == 2 &&
        linha.find(':') > linha.find(' ')) {
      atual = {static_cast<std::uintptr_t>(a), static_cast<std::uintptr_t>(b)};
    } else if (linha.starts_with("Anonymous:") &&
               std::strtol(linha.c_str() + 10, nullptr, 10) > 0) {
      faixas.push_back(atual);
    }
  }
  return faixas;
}

struct Contexto {
  const ElfW(Ehdr) * vdso;
  std::uintptr_t pagina;
  std::vector<Faixa> alteradas;
};

// Called with the dynamic loader's list locked, so no module in it is
// unmapped meanwhile.
int soltarModulo(dl_phdr_info* m, std::size_t, void* dados) {
  const auto& c = *static_cast<const Contexto*>(dados);
  // The kernel's own page of code is not a file's.
  if (c.vdso != nullptr && reinterpret_cast<const char*>(m->dlpi_phdr) ==
                               reinterpret_cast<const char*>(c.vdso) + c.vdso->e_phoff) {
    return 0;
  }
  for (int i = 0; i < m->dlpi_phnum; ++i) {
    const ElfW(Phdr)& s = m->dlpi_phdr[i];
    // Only what the module never writes: a writable page could be written
    // between the look at the kernel's record and the drop.
    if (s.p_type != PT_LOAD || (s.p_flags & PF_W) != 0) continue;
    const Faixa segmento{m->dlpi_addr + s.p_vaddr, m->dlpi_addr + s.p_vaddr + s.p_memsz};
    bool alterado = false;
    for (const Faixa& f : c.alteradas) alterado = alterado || seCruzam(segmento, f);
    if (alterado) continue;
    // Whole pages inside the segment only: a page it shares with a writable
    // neighbour is left alone.
    const std::uintptr_t a = (segmento.inicio + c.pagina - 1) & ~(c.pagina - 1);
    const std::uintptr_t b = segmento.fim & ~(c.pagina - 1);
    // The mapping is private and unchanged, so the pages are only unmapped
    // and read again from the file when touched.
    if (a < b) (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
  }
  return 0;
}

}  // namespace

void SoltarCodigo() {
  auto alteradas = faixasAlteradas();
  if (!alteradas) return;
  Contexto contexto{reinterpret_cast<const ElfW(Ehdr)*>(getauxval(AT_SYSINFO_EHDR)),
                    static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), std::move(*alteradas)};
  (void)dl_iterate_phdr(soltarModulo, &contexto);
}

}  // namespace zunaro::memoria
