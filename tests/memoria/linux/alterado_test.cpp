// A read-only page that was changed after loading (as a debugger or an
// injected library patches code) is a private copy: dropping it would bring
// back the file's bytes, so it must be kept.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "memoria/memoria.hpp"

namespace {

alignas(4096) const unsigned char kPagina[4096] = {7};

TEST(MemoriaLinux, PaginaSomenteLeituraAlteradaFicaComoEsta) {
  auto* p = const_cast<unsigned char*>(kPagina);
  ASSERT_EQ(mprotect(p, sizeof kPagina, PROT_READ | PROT_WRITE), 0);
  *static_cast<volatile unsigned char*>(p) = 42;
  ASSERT_EQ(mprotect(p, sizeof kPagina, PROT_READ), 0);

  zunaro::memoria::SoltarCodigo();

  EXPECT_EQ(*static_cast<const volatile unsigned char*>(kPagina), 42);
}

}  // namespace
