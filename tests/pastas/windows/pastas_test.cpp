// The Windows folders: asked of the shell, so a redirected folder (a roaming
// profile elsewhere, a user named João) comes back exactly as the shell
// names it.
#include "pastas/pastas.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "apoio/ambiente.hpp"
#include "apoio/windows/usuario_redirecionado.hpp"
#include "erro/windows/win32.hpp"

namespace zunaro::pastas {
namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty path, which callers test before comparing; a null pointer must
// not reach the fs::path constructor.
fs::path variavel(const wchar_t* nome) {
  const wchar_t* v = _wgetenv(nome);
  return v ? fs::path(v) : fs::path();
}

TEST(PastasWindows, DadosEConfiguracaoNaAppDataRoamingExecucaoNaLocal) {
  auto dados = Dados();
  ASSERT_TRUE(dados) << dados.error().Mensagem();
  EXPECT_TRUE(dados->is_absolute());
  EXPECT_TRUE(fs::is_directory(*dados)) << win32::Texto(*dados);
  // The environment is a second witness only when it has the variable; the checks above hold
  // without it.
  if (!variavel(L"APPDATA").empty()) {
    EXPECT_EQ(*dados, variavel(L"APPDATA"));
  }

  auto configuracao = Configuracao();
  ASSERT_TRUE(configuracao) << configuracao.error().Mensagem();
  // Data and configuration share one folder here, while the runtime folder below must differ from
  // it.
  EXPECT_EQ(*configuracao, *dados);

  auto execucao = Execucao();
  ASSERT_TRUE(execucao) << execucao.error().Mensagem();
  EXPECT_TRUE(execucao->is_absolute());
  EXPECT_NE(*execucao, *dados);
  if (!variavel(L"LOCALAPPDATA").empty()) {
    EXPECT_EQ(*execucao, variavel(L"LOCALAPPDATA"));
  }
}

TEST(PastasWindows, PastaRedirecionadaDeUmUsuarioComAcentoEEspaco) {
  apoio::PastaTemporaria perfil("perfis_");
  ASSERT_FALSE(perfil.Caminho().empty());
  const fs::path appData =
      perfil.Caminho() / win32::Caminho("João da Conceição") / L"AppData" / L"Roaming";
  // The folder has to exist on disk before the redirection names it.
  fs::create_directories(appData);
  // Declared after perfil, so it is destroyed first, while the folder it points to is still there.
  apoio::UsuarioRedirecionado usuario(appData);
  ASSERT_TRUE(usuario.Ativo());
  auto dados = Dados();
  ASSERT_TRUE(dados) << dados.error().Mensagem();
  // Compared as text, so a failure prints both paths readably.
  EXPECT_EQ(win32::Texto(*dados), win32::Texto(appData));
}

}  // namespace
}  // namespace zunaro::pastas
