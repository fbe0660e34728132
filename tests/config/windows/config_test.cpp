// Windows: the data folder as the shell names it, for a user whose profile
// folder has an accent and spaces, and the token at rest through DPAPI.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apoio/ambiente.hpp"
#include "apoio/sistema.hpp"
#include "apoio/windows/usuario_redirecionado.hpp"
#include "arquivo/arquivo.hpp"
#include "config/config.hpp"
#include "protecao/protecao.hpp"
#include "protecao/windows/protecao.hpp"

namespace zunaro::config {
namespace {

namespace fs = std::filesystem;

// Runs the configuration store with the system's own protector, in a data folder under a temporary
// profile whose name has an accent and spaces. The fixture redirects the user's AppData before a
// test body runs, so the folder functions and the stores built here work inside that profile. The
// tests then read config.json back as raw bytes and compare what is on disk with what a load
// returns.
std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConfigWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(perfil_.Caminho().empty());
    fs::create_directories(appData_);
    ASSERT_TRUE(usuario_.Ativo());
    auto p = protecao::ProtetorDoSistema();
    ASSERT_TRUE(p) << p.error().Mensagem();
    protetor_ = *p;
  }

  std::shared_ptr<const protecao::Protetor> protetor_;

  // Declaration order matters: the path is built from the profile folder and the redirection from
  // the path. Destruction runs in reverse, so the redirection ends before the temporary folder
  // goes.
  apoio::PastaTemporaria perfil_{"perfis_"};
  const fs::path appData_ =
      perfil_.Caminho() / arquivo::CaminhoUtf8("João da Conceição") / "AppData" / "Roaming";
  apoio::UsuarioRedirecionado usuario_{appData_};
};

TEST_F(ConfigWindows, PastasDeDadosNaAppDataDoUsuario) {
  auto dir = Dir();
  ASSERT_TRUE(dir) << dir.error().Mensagem();
  EXPECT_EQ(arquivo::TextoUtf8(*dir), arquivo::TextoUtf8(appData_ / "ZunaroPontoAgente"));
  EXPECT_TRUE(fs::is_directory(*dir));
  auto logs = LogsDir();
  ASSERT_TRUE(logs) << logs.error().Mensagem();
  EXPECT_EQ(*logs, *dir / "logs");
  auto fila = FilaDir();
  ASSERT_TRUE(fila) << fila.error().Mensagem();
  EXPECT_EQ(*fila, *dir / "fila_offline");
  for (const auto& p : {*dir, *logs, *fila}) {
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(p));
  }
}

TEST_F(ConfigWindows, TokenGuardadoPeloDPAPIEVoltaNaProximaPartida) {
  Armazem armazem(protetor_);
  auto c = armazem.Carregar();
  ASSERT_TRUE(c) << c.error().Mensagem();
  Config pareado = **c;
  pareado.TerminalToken = "tok_3f9a2c7e1b ção";
  ASSERT_TRUE(armazem.Salvar(pareado));
  const std::string texto = ler(appData_ / "ZunaroPontoAgente" / "config.json");
  // Only the ASCII part is searched for, since the accented tail could be written escaped and a
  // search for the whole token would then miss it.
  EXPECT_EQ(texto.find("tok_3f9a2c7e1b"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\"terminal_token\": \"zpw1:"), std::string::npos) << texto;
  // A second store has no record in memory, so the token must come from the file.
  auto relido = Armazem(protetor_).Carregar();
  ASSERT_TRUE(relido) << relido.error().Mensagem();
  EXPECT_EQ((*relido)->TerminalToken, "tok_3f9a2c7e1b ção");
}

TEST_F(ConfigWindows, TokenGuardadoNoLinuxNaoAbreEFicaGuardado) {
  const fs::path arquivo = appData_ / "ZunaroPontoAgente" / "config.json";
  fs::create_directories(arquivo.parent_path());
  const std::string doLinux = "zp1:AAECAwQFBgcICQoLwt3tM4bPZqj5WJ3qvA7yFQ==";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(arquivo, std::ios::binary)
      << R"({"porta": "9", "terminal_token": ")" + doLinux + R"("})";
  auto c = Armazem(protetor_).Carregar();
  ASSERT_TRUE(c) << c.error().Mensagem();
  EXPECT_EQ((*c)->TerminalToken, "") << "unpaired, never the stored text taken as a token";
  EXPECT_EQ((*c)->Porta, "9");
  // The load must leave the unopened token in the file.
  EXPECT_NE(ler(arquivo).find(doLinux), std::string::npos);
}

}  // namespace
}  // namespace zunaro::config
