#include "memoria/memoria.hpp"

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zunaro::memoria {

void AjustarAlocador() {
  // glibc gives each new thread its own heap, up to eight per core; the
  // agent's dozen mostly idle threads would each keep one resident. Two are
  // plenty for a few punches a minute.
  (void)mallopt(M_ARENA_MAX, 2);
}

namespace {

// Whether the module's code was patched in place when it was loaded (text
// relocations): those pages are copies, and dropping them would bring back
// the unpatched file.
bool temRelocacaoDeTexto(const dl_phdr_info& m) {
  for (int i = 0; i < m.dlpi_phnum; ++i) {
    if (m.dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(m.dlpi_addr + m.dlpi_phdr[i].p_vaddr);
         d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

bool seCruzam(std::uintptr_t a, std::uintptr_t fimA, std::uintptr_t b, std::uintptr_t fimB) {
  return a < fimB && b < fimA;
}

struct Faixa {
  std::uintptr_t inicio;
  std::uintptr_t fim;
};

// Mappings holding pages that were written since they were mapped (code
// patched in place by a debugger or an injected library): dropping those
// would bring back the file's bytes under whoever patched them.
std::vector<Faixa> faixasAlteradas() {
  std::vector<Faixa> faixas;
  std::ifstream smaps("/proc/self/smaps");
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
  std::vector<Faixa> alteradas;
};

// Called with the dynamic loader's list locked, so no module in it is
// unmapped meanwhile.
int soltarModulo(dl_phdr_info* m, std::size_t, void* dados) {
  const auto& contexto = *static_cast<const Contexto*>(dados);
  const auto* vdso = contexto.vdso;
  const auto pagina = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The kernel's own page of code is not a file's.
  if (vdso != nullptr && reinterpret_cast<const char*>(m->dlpi_phdr) ==
                             reinterpret_cast<const char*>(vdso) + vdso->e_phoff) {
    return 0;
  }
  if (temRelocacaoDeTexto(*m)) return 0;
  for (int i = 0; i < m->dlpi_phnum; ++i) {
    const ElfW(Phdr)& s = m->dlpi_phdr[i];
    // Only what the module never writes: its relocated tables (RELRO) are
    // written once at load and then made read-only, so they are kept too.
    if (s.p_type != PT_LOAD || (s.p_flags & PF_W) != 0) continue;
    const std::uintptr_t inicio = m->dlpi_addr + s.p_vaddr;
    const std::uintptr_t fim = inicio + s.p_memsz;
    bool manter = false;
    for (int j = 0; j < m->dlpi_phnum; ++j) {
      const ElfW(Phdr)& r = m->dlpi_phdr[j];
      if (r.p_type == PT_GNU_RELRO &&
          seCruzam(inicio, fim, m->dlpi_addr + r.p_vaddr, m->dlpi_addr + r.p_vaddr + r.p_memsz)) {
        manter = true;
      }
    }
    for (const Faixa& f : contexto.alteradas) {
      manter = manter || seCruzam(inicio, fim, f.inicio, f.fim);
    }
    if (manter) continue;
    // Whole pages inside the segment only: a page it shares with a writable
    // neighbour is left alone.
    const std::uintptr_t a = (inicio + pagina - 1) & ~(pagina - 1);
    const std::uintptr_t b = fim & ~(pagina - 1);
    // The mapping is private and unchanged, so the pages are only unmapped
    // and read again from the file when touched.
    if (a < b) (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
  }
  return 0;
}

}  // namespace

void SoltarCodigo() {
  Contexto contexto{reinterpret_cast<const ElfW(Ehdr)*>(getauxval(AT_SYSINFO_EHDR)),
                    faixasAlteradas()};
  (void)dl_iterate_phdr(soltarModulo, &contexto);
}

}  // namespace zunaro::memoria
