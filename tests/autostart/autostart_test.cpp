/*
 * Tests the Linux autostart entry through its whole life: Habilitar writes a .desktop file under
 * the configuration folder, EstaHabilitado reads it and Desabilitar deletes it. The fixture tests
 * pass in a Locais whose two functions supply the program path and that folder, except for the
 * last, which calls the versions without arguments and steers them through XDG_CONFIG_HOME. A
 * written Exec line is checked by reading it back in two steps that must keep their order:
 * entrada::Valor takes the still escaped value out of the text, then entrada::ArgumentosExec
 * undoes the escapes and splits it into arguments.
 */
#include "autostart/linux/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "autostart/linux/entrada.hpp"

namespace zunaro::autostart {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "autostart_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    // Only named here, not created: Habilitar has to make the folder itself, and a test can check
    // that Desabilitar does not.
    config_ = pasta_ / "config";
    // Both functions capture this and read the fields when called, so a test that changes
    // programa_ later affects the next Habilitar.
    locais_.executavel = [this]() -> Resultado<fs::path> { return programa_; };
    locais_.pastaConfig = [this]() -> Resultado<fs::path> { return config_; };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  fs::path entrada() const { return config_ / "autostart" / "ZunaroPontoAgente.desktop"; }
  void escrever(const std::string& conteudo) {
    ASSERT_TRUE(arquivo::CriarPastas(entrada().parent_path()));
    ASSERT_TRUE(arquivo::EscreverDuravel(entrada(), conteudo, arquivo::Modo::Substituir));
  }
  static unsigned modo(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path pasta_, config_;
  fs::path programa_ = "/opt/zunaro/zunaro-ponto-agente";
  Locais locais_;
};

TEST_F(Autostart, EstaHabilitadoSoComExecNaoVazio) {
  struct Caso {
    const char* nome;
    // nullopt means that there is no file, "" that there is an empty one.
    std::optional<std::string> conteudo;
    bool esperado;
  };
  // Any non-empty Exec in the [Desktop Entry] group counts, whatever program it names and even
  // with Hidden=true. In the row with \r\n the group header itself ends in \r, which must be
  // ignored for the group to be found.
  const std::vector<Caso> casos = {
      {"ausente", std::nullopt, false},
      {"vazio", "", false},
      {"exec vazio", "[Desktop Entry]\nType=Application\nExec=\n", false},
      {"exec so espacos", "[Desktop Entry]\nExec=   \n", false},
      {"exec em outro grupo", "[Desktop Action x]\nExec=/bin/x\n", false},
      {"exec antes de grupo", "Exec=/bin/x\n[Desktop Entry]\nName=x\n", false},
      {"aponta para outro programa", "[Desktop Entry]\nExec=\"/outro/agente\"\n", true},
      {"espacos em volta do igual", "[Desktop Entry]\r\nExec = /bin/x\r\n", true},
      {"hidden nao importa", "# c\n[Desktop Entry]\nHidden=true\nExec=/bin/x\n", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    // Clears the entry of the row before. On the first row there is not even a folder, hence the
    // ignored error.
    fs::remove(entrada(), ec);
    if (c.conteudo) escrever(*c.conteudo);
    EXPECT_EQ(EstaHabilitado(locais_), c.esperado);
  }
}

TEST_F(Autostart, HabilitarDesabilitarEDesabilitarDeNovo) {
  ASSERT_TRUE(Habilitar(locais_));
  EXPECT_TRUE(EstaHabilitado(locais_));
  EXPECT_EQ(modo(entrada()), 0600u);
  EXPECT_EQ(modo(entrada().parent_path()), 0700u);
  auto conteudo = arquivo::LerTudo(entrada());
  ASSERT_TRUE(conteudo);
  // The path is quoted although it has no space in it.
  EXPECT_EQ(*conteudo,
            "[Desktop Entry]\nType=Application\nName=Zunaro Ponto Agente\n"
            "Exec=\"/opt/zunaro/zunaro-ponto-agente\"\nX-GNOME-Autostart-enabled=true\n"
            "Terminal=false\n");
  ASSERT_TRUE(Habilitar(locais_));  // again: replaced, still one file
  // Counts the folder's entries, so a temporary file left by the second write would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(entrada().parent_path()), {}), 1);

  ASSERT_TRUE(Desabilitar(locais_));
  EXPECT_FALSE(EstaHabilitado(locais_));
  EXPECT_FALSE(fs::exists(entrada()));
  EXPECT_TRUE(Desabilitar(locais_));
  fs::remove_all(config_);
  EXPECT_TRUE(Desabilitar(locais_)) << "no folder at all";
  EXPECT_FALSE(fs::exists(config_)) << "disabling creates nothing";
}

// Hard characters pass through two layers of escaping, one for the quoted argument and one for the
// entry's string value. One backslash therefore becomes four, a double quote gets two backslashes
// before it, and a percent sign is doubled.
TEST_F(Autostart, CaminhosDificeisVoltamIguaisAoLerOExec) {
  const std::vector<std::string> caminhos = {
      "/opt/Zunaro Ponto/agente",  "/opt/a\"b/agente",       "/home/u/$HOME/`id`/agente",
      "/home/u/c:\\pasta\\agente", "/home/u/100%/%u/agente", "/home/u/nova\nlinha\tcom tab/agente",
  };
  for (const auto& p : caminhos) {
    SCOPED_TRACE(p);
    programa_ = p;
    ASSERT_TRUE(Habilitar(locais_));
    auto conteudo = arquivo::LerTudo(entrada());
    ASSERT_TRUE(conteudo);
    auto exec = entrada::Valor(*conteudo, "Desktop Entry", "Exec");
    ASSERT_TRUE(exec);
    // A raw newline would end the Exec line and turn the rest of the path into a line of its own.
    EXPECT_EQ(exec->find('\n'), std::string::npos);
    auto args = entrada::ArgumentosExec(*exec);
    ASSERT_TRUE(args);
    // One argument only: the spaces and the tab in these paths must not split them.
    EXPECT_EQ(*args, std::vector<std::string>{p});
  }
  // The spelling the Desktop Entry rules give for the hard characters.
  EXPECT_EQ(entrada::CitarExec("/a b/\"$`\\%"), R"("/a b/\\"\\$\\`\\\\%%")");
}

TEST(AutostartEntrada, ArgumentosExecComoUmLeitorDeEntradas) {
  using V = std::vector<std::string>;
  EXPECT_EQ(entrada::ArgumentosExec("/bin/x --a  b"), (V{"/bin/x", "--a", "b"}));
  EXPECT_EQ(entrada::ArgumentosExec(R"("/a b/x" "c\\"d")"), (V{"/a b/x", "c\"d"}));
  // \s becomes a space before the split. Inside quotes it stays part of the argument; outside it
  // separates, so c\sd gives two arguments.
  EXPECT_EQ(entrada::ArgumentosExec(R"("/a\sb" c\sd)"), (V{"/a b", "c", "d"}));
  EXPECT_EQ(entrada::ArgumentosExec(""), V{});
  // An unclosed quote gives no result at all, unlike the empty text above, which gives an empty
  // list.
  EXPECT_FALSE(entrada::ArgumentosExec("\"/sem/fim"));
}

TEST_F(Autostart, Erros) {
  locais_.executavel = []() -> Resultado<fs::path> { return Falha("sem /proc"); };
  auto s = Habilitar(locais_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Mensagem(), "localizar caminho do executável: sem /proc");
  locais_.executavel = [this]() -> Resultado<fs::path> { return programa_; };

  // The autostart folder's place is taken by a file.
  ASSERT_TRUE(arquivo::CriarPastas(config_));
  ASSERT_TRUE(arquivo::EscreverDuravel(config_ / "autostart", "x", arquivo::Modo::Substituir));
  s = Habilitar(locais_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("abrir chave de inicialização automática: "))
      << s.error().Mensagem();
  // The system's condition can still be recognised under the text that Habilitar puts in front.
  EXPECT_TRUE(s.error().E(std::errc::not_a_directory));
  EXPECT_TRUE(Desabilitar(locais_)) << "no entry can exist there";
  EXPECT_FALSE(EstaHabilitado(locais_));
  fs::remove(config_ / "autostart");

  // The write's own error comes back unchanged.
  ASSERT_TRUE(fs::create_directories(entrada()));
  // The entry's own name is now a folder, so the folder step succeeds and the failure comes from
  // replacing the entry.
  s = Habilitar(locais_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("substituir " + entrada().string()))
      << s.error().Mensagem();
  // No cause means that no further layer was wrapped around the error.
  EXPECT_EQ(s.error().Causa(), nullptr);

  // Something that cannot be removed is reported.
  fs::create_directories(entrada() / "dentro");
  // The folder at the entry's name now has something in it, so neither unlink nor rmdir can remove
  // it.
  s = Desabilitar(locais_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("remover entrada de inicialização automática: "))
      << s.error().Mensagem();

  locais_.pastaConfig = []() -> Resultado<fs::path> { return Falha("HOME não definido"); };
  s = Desabilitar(locais_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Mensagem(), "abrir chave de inicialização automática: HOME não definido");
  // EstaHabilitado has no way to report an error, so an unknown folder reads as not enabled.
  EXPECT_FALSE(EstaHabilitado(locais_));
}

TEST_F(Autostart, FuncoesDoSistemaUsamXdgConfigHomeEOExecutavelEmExecucao) {
  const char* antes = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards antes serves only to
  // tell an unset variable from an empty one.
  const std::string salvo = antes ? antes : "";
  ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  ASSERT_TRUE(Habilitar());
  EXPECT_TRUE(EstaHabilitado());
  auto conteudo = arquivo::LerTudo(entrada());
  ASSERT_TRUE(conteudo);
  auto args = entrada::ArgumentosExec(*entrada::Valor(*conteudo, "Desktop Entry", "Exec"));
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 1u);
  // Compares the files and not the spelling, since /proc/self/exe is a link to the running
  // program.
  EXPECT_TRUE(fs::equivalent(args->front(), "/proc/self/exe"));
  ASSERT_TRUE(Desabilitar());
  EXPECT_FALSE(EstaHabilitado());
  if (antes) {
    ::setenv("XDG_CONFIG_HOME", salvo.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace zunaro::autostart
