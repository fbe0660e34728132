// Browser and file-manager launches on Windows: what reaches the launcher
// (the program and each argument whole, the folder as an absolute UTF-8
// path), what is refused before any launch, and that the Windows launcher
// of this version starts nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "winui/processos.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {
namespace {

struct Lancamento {
  std::string programa;
  std::vector<std::string> argumentos;
};

class Abrir : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirLancadorProgramas([this](const std::string& p, const std::vector<std::string>& a) {
      lancados.push_back({p, a});
      return Status{};
    });
  }
  void TearDown() override { DefinirLancadorProgramas({}); }

  std::vector<Lancamento> lancados;
};

TEST_F(Abrir, EnderecoWebVaiAoManipuladorPadraoComoUmArgumento) {
  ASSERT_TRUE(AbrirURL("https://exemplo.com.br/a?b=c&d=\"e\""));
  ASSERT_EQ(lancados.size(), 1u);
  EXPECT_EQ(lancados[0].programa, "rundll32");
  EXPECT_EQ(lancados[0].argumentos,
            (std::vector<std::string>{"url.dll,FileProtocolHandler",
                                      "https://exemplo.com.br/a?b=c&d=\"e\""}));
}

TEST_F(Abrir, OutrosEnderecosSaoRecusadosSemLancarNada) {
  for (const char* e : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe",
                        "ms-settings:", "https://a b", "http://", "javascript:alert(1)"}) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(AbrirURL(e));
  }
  EXPECT_TRUE(lancados.empty());
}

TEST_F(Abrir, PastaChegaAbsolutaEmUtf8) {
  const auto pasta = std::filesystem::temp_directory_path() / arquivo::CaminhoUtf8("João da Silva");
  ASSERT_TRUE(AbrirPasta(pasta));
  ASSERT_EQ(lancados.size(), 1u);
  EXPECT_EQ(lancados[0].programa, "explorer.exe");
  EXPECT_EQ(lancados[0].argumentos, std::vector<std::string>{arquivo::TextoUtf8(pasta)});
}

TEST(AbrirSemLancador, NadaEIniciadoAinda) {
  const auto url = AbrirURL("https://exemplo.com.br/");
  ASSERT_FALSE(url);
  EXPECT_NE(url.error().Mensagem().find("rundll32"), std::string::npos) << url.error().Mensagem();
  const auto pasta = AbrirPasta(std::filesystem::temp_directory_path());
  ASSERT_FALSE(pasta);
  EXPECT_NE(pasta.error().Mensagem().find("explorer.exe"), std::string::npos);
}

}  // namespace
}  // namespace zunaro::winui
