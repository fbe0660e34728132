/*
 * Runs the three folder lookups, Dados, Configuracao and Execucao, through tables of environment
 * states and compares the resulting path or error message. Each table goes to Conferir, which puts
 * the XDG variable and HOME in a row's state before calling the lookup. The fallbacks differ: the
 * data folder ends in an error without a usable HOME, the configuration folder goes on to the
 * account's home directory, and the runtime folder depends on its own variable.
 */
#include "pastas/pastas.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.hpp"

namespace zunaro::pastas {
namespace {

namespace fs = std::filesystem;

// nullopt: the variable is unset.
struct Caso {
  const char* nome;
  // An empty string is a separate case from nullopt: the variable exists but holds nothing.
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  // The folder, or the error's message when `erro` is set.
  std::string esperado;
  bool erro = false;
};

void Conferir(const char* variavel, std::function<Resultado<fs::path>()> funcao,
              const std::vector<Caso>& casos) {
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both variables are set or removed for every row, so the values of the machine running the
    // tests do not reach funcao.
    apoio::Variavel xdg(variavel), home("HOME");
    c.xdg ? xdg.Definir(*c.xdg) : xdg.Remover();
    c.home ? home.Definir(*c.home) : home.Remover();
    auto r = funcao();
    if (c.erro) {
      // A failed ASSERT leaves Conferir at once, so the remaining rows of that table do not run.
      ASSERT_FALSE(r) << r->string();
      EXPECT_EQ(r.error().Mensagem(), c.esperado);
    } else {
      ASSERT_TRUE(r) << r.error().Mensagem();
      EXPECT_EQ(*r, fs::path(c.esperado));
    }
  }
}

TEST(Pastas, DadosSegueXdgDataHomeEDepoisHome) {
  Conferir("XDG_DATA_HOME", Dados,
           {
               {"xdg absoluto", "/x/dados", "/casa", "/x/dados"},
               {"xdg absoluto sem home", "/x/dados", std::nullopt, "/x/dados"},
               {"xdg ausente", std::nullopt, "/casa", "/casa/.local/share"},
               {"xdg vazio", "", "/casa", "/casa/.local/share"},
               {"xdg relativo vale como ausente", "rel/dados", "/casa", "/casa/.local/share"},
               {"sem home", std::nullopt, std::nullopt,
                "pasta de dados do usuário não definida: HOME ausente", true},
               {"home vazio", std::nullopt, "",
                "pasta de dados do usuário não definida: HOME ausente", true},
               {"home relativo", "rel/dados", "casa",
                "pasta de dados do usuário não definida: HOME não é um caminho absoluto", true},
           });
}

TEST(Pastas, ConfiguracaoSegueXdgConfigHomeDepoisHomeDepoisAConta) {
  struct passwd* conta = ::getpwuid(::getuid());
  ASSERT_NE(conta, nullptr);
  ASSERT_NE(conta->pw_dir, nullptr);
  // Built from the password database because the last rows take HOME away; copied at once, since a
  // later getpwuid call may overwrite the record.
  const std::string daConta = (fs::path(conta->pw_dir) / ".config").string();
  Conferir("XDG_CONFIG_HOME", Configuracao,
           {
               {"xdg absoluto", "/x/cfg", "/casa", "/x/cfg"},
               {"xdg ausente", std::nullopt, "/casa", "/casa/.config"},
               {"xdg vazio", "", "/casa", "/casa/.config"},
               {"xdg relativo vale como ausente", "rel/cfg", "/casa", "/casa/.config"},
               {"sem home: a pasta da conta", std::nullopt, std::nullopt, daConta},
               {"home vazio: a pasta da conta", "rel/cfg", "", daConta},
           });
}

TEST(Pastas, ExecucaoSoComXdgRuntimeDir) {
  const std::string semPasta = "pasta de execução do usuário não definida: XDG_RUNTIME_DIR ausente";
  // HOME is set in each row to show that it is no fallback here.
  Conferir("XDG_RUNTIME_DIR", Execucao,
           {
               {"definida", "/run/user/1000", "/casa", "/run/user/1000"},
               {"ausente", std::nullopt, "/casa", semPasta, true},
               {"vazia", "", "/casa", semPasta, true},
           });
}

}  // namespace
}  // namespace zunaro::pastas
