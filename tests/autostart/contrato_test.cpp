// Start with the session, the contract both platforms keep: one test body
// run against the XDG autostart entry on Linux and the Run key on Windows,
// each in a place of its own (local_de_teste.hpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autostart/local_de_teste.hpp"

namespace zunaro::autostart {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

TEST(AutostartContrato, HabilitarDesabilitarEDesabilitarDeNovo) {
  teste::LocalDeTeste local;
  EXPECT_FALSE(EstaHabilitado(local.Onde()));
  ASSERT_TRUE(Habilitar(local.Onde()));
  EXPECT_TRUE(EstaHabilitado(local.Onde()));
  EXPECT_EQ(local.ProgramaRegistrado(), utf8(teste::LocalDeTeste::Instalado("Zunaro")));
  ASSERT_TRUE(Habilitar(local.Onde())) << "again: replaced";
  EXPECT_TRUE(EstaHabilitado(local.Onde()));

  ASSERT_TRUE(Desabilitar(local.Onde()));
  EXPECT_FALSE(EstaHabilitado(local.Onde()));
  EXPECT_EQ(local.ProgramaRegistrado(), std::nullopt);
  EXPECT_TRUE(Desabilitar(local.Onde())) << "nothing to remove is success";

  local.Apagar();
  EXPECT_TRUE(Desabilitar(local.Onde())) << "no place at all";
  EXPECT_FALSE(local.Existe()) << "disabling creates nothing";
  EXPECT_FALSE(EstaHabilitado(local.Onde()));
}

// A user named João installs under a folder with spaces: whatever the path,
// the session starts that very program.
TEST(AutostartContrato, CaminhosComEspacosEAcentosVoltamIguais) {
  teste::LocalDeTeste local;
  for (const std::string pasta : {"Zunaro", "Zunaro Ponto Agente", "João da Conceição",
                                  "Área de Trabalho", "日本 語", "100% certo", "a;b,c"}) {
    SCOPED_TRACE(pasta);
    const fs::path programa = teste::LocalDeTeste::Instalado(pasta);
    local.Programa(programa);
    ASSERT_TRUE(Habilitar(local.Onde()));
    auto registrado = local.ProgramaRegistrado();
    ASSERT_TRUE(registrado);
    EXPECT_EQ(*registrado, utf8(programa));
    EXPECT_TRUE(EstaHabilitado(local.Onde()));
  }
}

TEST(AutostartContrato, SemCaminhoDoExecutavelNadaERegistrado) {
  teste::LocalDeTeste local;
  Locais locais = local.Onde();
  locais.executavel = []() -> Resultado<fs::path> { return Falha("sem caminho"); };
  auto s = Habilitar(locais);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Mensagem(), "localizar caminho do executável: sem caminho");
  ASSERT_NE(s.error().Causa(), nullptr);
  EXPECT_EQ(s.error().Causa()->Mensagem(), "sem caminho");
  EXPECT_FALSE(EstaHabilitado(locais));
  EXPECT_FALSE(local.Existe());
}

}  // namespace
}  // namespace zunaro::autostart
