// Browser and file-manager launches: the argument reaches the program as one
// argv element, never through a shell, and the child does not inherit the
// agent's blocked stop signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "winui/processos.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for xdg-open: records each argument NUL-terminated, then the
// signals blocked in it, into registro.txt beside it.
class ProgramaFalso : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = fs::temp_directory_path() /
            ("winui-abrir-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(pasta);
    programa = pasta / "xdg-open";
    // The mask is read first and by the shell's own builtins: while the
    // shell forks or waits for a child it blocks signals itself, so a
    // reading taken by a child (grep) can see the shell's mask, not ours.
    std::ofstream(programa) << "#!/bin/sh\n"
                               "while IFS= read -r l; do\n"
                               "  case \"$l\" in SigBlk*) bloqueados=\"$l\";; esac\n"
                               "done < /proc/self/status\n"
                               "saida=\"$(dirname \"$0\")/registro\"\n"
                               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$saida.tmp\"\n"
                               "printf '%s\\n' \"$bloqueados\" >> \"$saida.tmp\"\n"
                               "mv \"$saida.tmp\" \"$saida.txt\"\n";
    fs::permissions(programa, fs::perms::owner_all);
  }
  void TearDown() override {
    DefinirLancadorProgramas({});
    fs::remove_all(pasta);
  }

  // The arguments recorded by the fake, and the line with its blocked signals.
  std::pair<std::vector<std::string>, std::string> Registro() {
    const auto arquivo = pasta / "registro.txt";
    for (auto fim = std::chrono::steady_clock::now() + 30s;
         !fs::exists(arquivo) && std::chrono::steady_clock::now() < fim;) {
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream in(arquivo, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string conteudo = ss.str();
    std::vector<std::string> args;
    std::size_t inicio = 0;
    for (std::size_t nul; (nul = conteudo.find('\0', inicio)) != std::string::npos;
         inicio = nul + 1) {
      args.push_back(conteudo.substr(inicio, nul - inicio));
    }
    return {args, conteudo.substr(inicio)};
  }

  fs::path pasta, programa;
};

TEST_F(ProgramaFalso, PastaComEspacosChegaComoUmArgumentoPeloLancadorInjetado) {
  std::string visto;
  DefinirLancadorProgramas([&](const std::string& nome, const std::vector<std::string>& args) {
    visto = nome;
    return IniciarProcesso(programa.string(), args);
  });
  const fs::path alvo = pasta / "Meus logs; $(touch pwned) 'x'";
  ASSERT_TRUE(AbrirPasta(alvo));
  EXPECT_EQ(visto, "xdg-open");
  auto [args, sinais] = Registro();
  EXPECT_EQ(args, std::vector<std::string>{alvo.string()});
  EXPECT_FALSE(fs::exists(pasta / "pwned"));
}

TEST_F(ProgramaFalso, XdgOpenDoPathRecebeAPastaEOEnderecoSemSinaisBloqueados) {
  const char* antigo = getenv("PATH");
  const std::string path = pasta.string() + ":" + (antigo ? antigo : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);

  // As in the agent, whose threads all block the stop requests.
  sigset_t pedidos, anterior;
  sigemptyset(&pedidos);
  sigaddset(&pedidos, SIGTERM);
  sigaddset(&pedidos, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &pedidos, &anterior);

  const fs::path alvo = pasta / "pasta com espaços";
  auto r = AbrirPasta(alvo);
  pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  auto [args, sinais] = Registro();
  EXPECT_EQ(args, std::vector<std::string>{alvo.string()});
  EXPECT_NE(sinais.find("0000000000000000"), std::string::npos) << sinais;

  fs::remove(pasta / "registro.txt");
  ASSERT_TRUE(AbrirURL("https://exemplo.com.br/suporte?a=1&b=2"));
  EXPECT_EQ(Registro().first, std::vector<std::string>{"https://exemplo.com.br/suporte?a=1&b=2"});
  setenv("PATH", antigo ? antigo : "/usr/bin:/bin", 1);
}

TEST(AbrirURL, SoEnderecosWebChegamAoNavegador) {
  std::vector<std::string> lancados;
  DefinirLancadorProgramas([&](const std::string&, const std::vector<std::string>& args) {
    lancados.push_back(args.back());
    return Status{};
  });
  struct Caso {
    const char* endereco;
    bool aceito;
  };
  for (auto c : {Caso{"http://127.0.0.1:47201/", true}, Caso{"HTTPS://exemplo.com.br", true},
                 Caso{"file:///etc/passwd", false}, Caso{"javascript:alert(1)", false},
                 Caso{"http://", false}, Caso{"", false}, Caso{"-http://x", false},
                 Caso{"http://a b", false}, Caso{"http://a\nb", false},
                 Caso{"ftp://exemplo.com.br", false}, Caso{"https://a/?b=\"c\"", true}}) {
    EXPECT_EQ(AbrirURL(c.endereco).has_value(), c.aceito) << c.endereco;
  }
  // A quote goes as %22, the same address for any browser.
  EXPECT_EQ(lancados, (std::vector<std::string>{"http://127.0.0.1:47201/", "HTTPS://exemplo.com.br",
                                                "https://a/?b=%22c%22"}));
  DefinirLancadorProgramas({});
}

TEST(IniciarProcesso, ProgramaAusenteEOErroDoLancamento) {
  auto r = IniciarProcesso("zunaro-programa-que-nao-existe", {"x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().E(std::errc::no_such_file_or_directory)) << r.error().Mensagem();
}

}  // namespace
}  // namespace zunaro::winui
