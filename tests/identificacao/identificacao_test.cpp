/*
 * Pins down how the list of biometric adapters is obtained: the provider passed in is called, and
 * what it returns reaches the caller as it is. The cases go from an empty provider to the
 * manufacturers' one, whose five adapters report themselves unavailable and refuse to capture. The
 * last two count calls and compare instances, so that a cache or a filter placed between provider
 * and caller would fail here.
 */
#include "identificacao/identificacao.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contexto/contexto.hpp"
#include "identificacao/registro/registro.hpp"

namespace zunaro::identificacao {
namespace {

TEST(AdaptersBiometricosTest, SemProvedorAListaEVazia) {
  EXPECT_TRUE(AdaptersBiometricos(Provedor{}).empty());
}

TEST(AdaptersBiometricosTest, ProvedorDosFabricantesDaOsCincoNaOrdemTodosIndisponiveis) {
  const Provedor provedor = ProvedorDosFabricantes();

  struct Esperado {
    std::string nome;
    std::string mensagem;
  };
  const std::vector<Esperado> esperados = {
      {"Suprema (biometria digital)",
       "adapter Suprema não implementado — aguardando hardware e SDK do fabricante"},
      {"DigitalPersona (biometria digital)",
       "adapter DigitalPersona não implementado — aguardando hardware e SDK do fabricante"},
      {"HID (leitor biométrico)",
       "adapter HID não implementado — aguardando hardware e SDK do fabricante"},
      {"SecuGen (biometria digital)",
       "adapter SecuGen não implementado — aguardando hardware e SDK do fabricante"},
      {"ZKTeco (biometria digital)",
       "adapter ZKTeco não implementado — aguardando hardware e SDK do fabricante"},
  };

  // A capture must not wait for a context that has already ended, nor for one
  // that never will.
  auto terminado = contexto::Contexto::Novo();
  terminado->Cancelar();
  auto vivo = contexto::Contexto::Novo();

  ListaDeAdapters lista = AdaptersBiometricos(provedor);
  // The loop indexes esperados by the size of lista, so a longer list has to end the test here
  // instead of reading past the table.
  ASSERT_EQ(lista.size(), esperados.size());
  for (std::size_t i = 0; i < lista.size(); ++i) {
    SCOPED_TRACE(esperados[i].nome);
    ASSERT_NE(lista[i], nullptr);
    EXPECT_EQ(lista[i]->Nome(), esperados[i].nome);
    EXPECT_FALSE(lista[i]->Disponivel());
    for (const auto& ctx : {terminado, vivo}) {
      auto r = lista[i]->Capturar(ctx);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Mensagem(), esperados[i].mensagem);
    }
  }
  // The refused captures must also leave the caller's context running.
  EXPECT_FALSE(vivo->Terminado());
}

TEST(AdaptersBiometricosTest, CadaChamadaDaInstanciasNovas) {
  const Provedor provedor = ProvedorDosFabricantes();
  ListaDeAdapters a = AdaptersBiometricos(provedor);
  ListaDeAdapters b = AdaptersBiometricos(provedor);
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  // Both lists are still alive here, so equal addresses could only mean a shared adapter, not
  // memory reused after a release.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i].get(), b[i].get());
}

TEST(AdaptersBiometricosTest, ListaDoProvedorVemSemFiltroNemCache) {
  // Whatever the provider gives is handed on as it is, empty lists included.
  int chamadas = 0;
  const Provedor provedor = [&chamadas] {
    ++chamadas;
    return ListaDeAdapters{};
  };
  EXPECT_TRUE(AdaptersBiometricos(provedor).empty());
  EXPECT_TRUE(AdaptersBiometricos(provedor).empty());
  // A result remembered from the first call would leave the count at 1.
  EXPECT_EQ(chamadas, 2);
}

}  // namespace
}  // namespace zunaro::identificacao
