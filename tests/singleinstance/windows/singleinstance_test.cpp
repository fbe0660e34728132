// Windows' own side of the guard: the agent's real mutex name, in the
// session's namespace.
#include <windows.h>

#include <gtest/gtest.h>

#include "singleinstance/agente.hpp"
#include "singleinstance/singleinstance.hpp"
#include "singleinstance/windows/singleinstance.hpp"

namespace zunaro::singleinstance {
namespace {

TEST(InstanciaUnicaWindows, NomeRealNoEspacoDaSessao) {
  EXPECT_EQ(kNomeMutex, "Local\\ZunaroPontoAgente.InstanciaUnica");
  teste::Agente primeiro("");
  ASSERT_EQ(primeiro.Resposta(), true);
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\ZunaroPontoAgente.InstanciaUnica");
  EXPECT_NE(h, nullptr) << "o nome existe enquanto o primeiro vive";
  if (h != nullptr) CloseHandle(h);
  EXPECT_FALSE(Garantir()) << "este processo é o segundo agente da sessão";
  primeiro.Matar();
  EXPECT_TRUE(Garantir());
  teste::Agente segundo("");
  EXPECT_EQ(segundo.Resposta(), false);
}

TEST(InstanciaUnicaWindows, GuardaImpossivelDeixaIniciar) {
  // "\" is not allowed in a name after the namespace prefix: CreateMutexW
  // fails, and a broken guard must not keep the agent from starting.
  teste::Agente a("Local\\ZunaroPontoAgente\\sem\\pasta");
  teste::Agente b("Local\\ZunaroPontoAgente\\sem\\pasta");
  EXPECT_EQ(a.Resposta(), true);
  EXPECT_EQ(b.Resposta(), true);
}

}  // namespace
}  // namespace zunaro::singleinstance
