// Where the agent's desktop module and window helper are looked for: the
// Debian layout once installed, beside the executable in a build folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"
#include "winui/linux/pasta_privada.hpp"

namespace zunaro::winui {
namespace {

namespace fs = std::filesystem;

TEST(PastaPrivadaTest, DoCaminhoDoExecutavel) {
  struct Caso {
    const char* executavel;
    const char* pasta;
  };
  const Caso casos[] = {
      {"/usr/bin/zunaro-ponto-agente", "/usr/libexec/zunaro-ponto-agente"},
      {"/usr/local/bin/zunaro-ponto-agente", "/usr/local/libexec/zunaro-ponto-agente"},
      {"/opt/z/bin/zunaro-ponto-agente", "/opt/z/libexec/zunaro-ponto-agente"},
      // Build folders, and a copy anywhere else: beside it.
      {"/home/u/zunaro/build/release/zunaro-ponto-agente", "/home/u/zunaro/build/release"},
      {"/tmp/binarios/zunaro-ponto-agente", "/tmp/binarios"},
      {"/home/u/bin.old/zunaro-ponto-agente", "/home/u/bin.old"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.executavel);
    EXPECT_EQ(PastaPrivadaDe(c.executavel), fs::path(c.pasta));
  }
}

// A test program runs from its build folder, not from a bin folder.
TEST(PastaPrivadaTest, DoProcessoAtual) {
  auto pasta = PastaPrivada();
  ASSERT_TRUE(pasta) << pasta.error().Mensagem();
  EXPECT_EQ(*pasta, fs::read_symlink("/proc/self/exe").parent_path());
}

// The launcher of an installed agent starts the helper of its private folder,
// not one beside it in bin: each stand-in helper exits with its own status.
TEST(PastaPrivadaTest, InstaladoLancaOAuxiliarDaPastaPrivada) {
  apoio::PastaTemporaria raiz("pasta_privada_");
  const fs::path bin = raiz.Caminho() / "bin";
  const fs::path privada = raiz.Caminho() / "libexec" / "zunaro-ponto-agente";
  fs::create_directories(bin);
  fs::create_directories(privada);
  fs::copy_file(ZUNARO_LANCADOR_SONDA, bin / "zunaro-ponto-agente");
  auto auxiliar = [](const fs::path& arquivo, int saida) {
    std::ofstream(arquivo) << "#!/bin/sh\n"
                           << "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                           << "exit " << saida << "\n";
    fs::permissions(arquivo, fs::perms::owner_all);
  };
  auxiliar(privada / "zunaro-ponto-agente-janela", 7);
  auxiliar(bin / "zunaro-ponto-agente-janela", 9);

  apoio::Processo sonda({(bin / "zunaro-ponto-agente").string()}, apoio::AmbienteSem({}),
                        raiz.Caminho() / "saida.txt");
  EXPECT_EQ(sonda.AguardarFim(), 7);
  std::ifstream args(privada / "zunaro-ponto-agente-janela.args");
  std::stringstream lido;
  lido << args.rdbuf();
  EXPECT_EQ(lido.str(), "sonda\nhttp://127.0.0.1:1/\n1\n1\n");
  EXPECT_FALSE(fs::exists(bin / "zunaro-ponto-agente-janela.args"));
}

}  // namespace
}  // namespace zunaro::winui
