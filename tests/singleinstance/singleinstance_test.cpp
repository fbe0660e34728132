// Linux's own side of the guard: the lock file's mode, the fallback folder
// in /tmp, a runtime folder that cannot hold the lock. The contract both
// platforms share is in contrato_test.cpp.
#include "singleinstance/singleinstance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "singleinstance/agente.hpp"

namespace zunaro::singleinstance {
namespace {

namespace fs = std::filesystem;

using teste::Agente;

class InstanciaUnica : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "singleinstance_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  fs::path pasta_;
};

TEST_F(InstanciaUnica, ArquivoDaTravaSoParaODono) {
  Agente primeiro(pasta_.string());
  ASSERT_EQ(primeiro.Resposta(), true);
  const fs::path trava = pasta_ / "ZunaroPontoAgente.InstanciaUnica.lock";
  struct stat st {};
  ASSERT_EQ(::lstat(trava.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanciaUnica, SemXdgRuntimeDirUsaPastaPropriaEmTmp) {
  Agente primeiro("");
  ASSERT_EQ(primeiro.Resposta(), true);
  Agente segundo("");
  EXPECT_EQ(segundo.Resposta(), false);
  const fs::path pasta = "/tmp/zunaro-ponto-agente-" + std::to_string(::getuid());
  struct stat st {};
  ASSERT_EQ(::lstat(pasta.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(InstanciaUnica, GuardaImpossivelDeixaIniciar) {
  const std::string inexistente = (pasta_ / "nao-existe").string();
  Agente a(inexistente);
  Agente b(inexistente);
  EXPECT_EQ(a.Resposta(), true);
  EXPECT_EQ(b.Resposta(), true);
}

}  // namespace
}  // namespace zunaro::singleinstance
