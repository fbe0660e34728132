/*
 * Checks the guard on Linux with real helper processes, including the lock file and the fallback
 * folder it leaves on disk. The fixture gives each test a fresh folder, mostly passed to Agente as
 * the child's XDG_RUNTIME_DIR, and Agente reads the one-byte answer over a pipe. Where a refusal
 * is expected, the holder has answered before the rival starts; otherwise either could win.
 */
#include "singleinstance/singleinstance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

namespace zunaro::singleinstance {
namespace {

namespace fs = std::filesystem;

// One agent start, as a real process of its own.
class Agente {
 public:
  // `runtime` empty: start without XDG_RUNTIME_DIR.
  explicit Agente(const std::string& runtime) {
    int saida[2], entrada[2];
    EXPECT_EQ(::pipe2(saida, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(entrada, O_CLOEXEC), 0);
    auto ambiente = apoio::AmbienteSem({"XDG_RUNTIME_DIR"});
    if (!runtime.empty()) ambiente.push_back("XDG_RUNTIME_DIR=" + runtime);
    // The pairs put the child's pipe ends on its stdin (0) and stdout (1). Our copies are closed
    // afterwards: with saida[1] still open here, a child dead without an answer would leave poll
    // waiting its full 60 seconds.
    processo_.emplace(std::vector<std::string>{ZUNARO_AJUDANTE}, ambiente, fs::path(),
                      std::vector<std::pair<int, int>>{{entrada[0], 0}, {saida[1], 1}});
    EXPECT_EQ(processo_->Erro(), 0);
    ::close(entrada[0]);
    ::close(saida[1]);
    saida_ = saida[0];
    entrada_ = entrada[1];
  }
  ~Agente() {
    Matar();
    ::close(saida_);
  }

  // The child's answer, waiting generously for a loaded machine.
  std::optional<bool> Resposta() {
    pollfd p{saida_, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return std::nullopt;
    char c = 0;
    if (::read(saida_, &c, 1) != 1) return std::nullopt;
    return c == '1';
  }

  void Matar() {
    // Empty after the first call, so the destructor can follow a test's own kill without closing
    // entrada_ twice.
    if (!processo_) return;
    processo_->Parar(SIGKILL);
    processo_.reset();
    ::close(entrada_);
  }

 private:
  std::optional<apoio::Processo> processo_;
  int saida_ = -1, entrada_ = -1;
};

class InstanciaUnica : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "singleinstance_test.XXXXXX").string();
    // mkdtemp writes the final name over the X's in modelo itself.
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  fs::path pasta_;
};

TEST_F(InstanciaUnica, SegundoAgenteRecusadoAteOPrimeiroMorrer) {
  Agente primeiro(pasta_.string());
  ASSERT_EQ(primeiro.Resposta(), true);
  Agente segundo(pasta_.string());
  EXPECT_EQ(segundo.Resposta(), false);
  Agente terceiro(pasta_.string());
  EXPECT_EQ(terceiro.Resposta(), false);

  const fs::path trava = pasta_ / "ZunaroPontoAgente.InstanciaUnica.lock";
  struct stat st {};
  ASSERT_EQ(::stat(trava.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A guard that relied on tidying up at exit would refuse the next agent here.
  primeiro.Matar();  // SIGKILL: no chance to clean anything up
  Agente depois(pasta_.string());
  EXPECT_EQ(depois.Resposta(), true);
  Agente outro(pasta_.string());
  EXPECT_EQ(outro.Resposta(), false);
}

TEST_F(InstanciaUnica, SessoesDiferentesNaoSeBloqueiam) {
  ASSERT_TRUE(fs::create_directory(pasta_ / "a"));
  ASSERT_TRUE(fs::create_directory(pasta_ / "b"));
  Agente a((pasta_ / "a").string());
  Agente b((pasta_ / "b").string());
  EXPECT_EQ(a.Resposta(), true);
  EXPECT_EQ(b.Resposta(), true);
}

TEST_F(InstanciaUnica, SemXdgRuntimeDirUsaPastaPropriaEmTmp) {
  Agente primeiro("");
  ASSERT_EQ(primeiro.Resposta(), true);
  Agente segundo("");
  EXPECT_EQ(segundo.Resposta(), false);
  const fs::path pasta = "/tmp/zunaro-ponto-agente-" + std::to_string(::getuid());
  struct stat st {};
  // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(pasta.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

// The runtime folder is never created, so there is nowhere to put the lock. Both agents must still
// start: a guard that cannot work lets them through.
TEST_F(InstanciaUnica, GuardaImpossivelDeixaIniciar) {
  const std::string inexistente = (pasta_ / "nao-existe").string();
  Agente a(inexistente);
  Agente b(inexistente);
  EXPECT_EQ(a.Resposta(), true);
  EXPECT_EQ(b.Resposta(), true);
}

// The refused child shows that this process really holds the guard, rather than being let through
// twice without one.
TEST_F(InstanciaUnica, MesmoProcessoPerguntandoDeNovoContinua) {
  ::setenv("XDG_RUNTIME_DIR", pasta_.c_str(), 1);
  EXPECT_TRUE(Garantir());
  EXPECT_TRUE(Garantir());
  Agente outro(pasta_.string());
  EXPECT_EQ(outro.Resposta(), false);
}

}  // namespace
}  // namespace zunaro::singleinstance
