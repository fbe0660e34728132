// Linux's own side of the durable files: exact modes, EINTR, links at the
// temporary name, a writer killed midway. The contract both platforms share
// is in contrato_test.cpp.
#include "arquivo/arquivo.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoio/falhas_de_arquivo.hpp"

namespace zunaro::arquivo {
namespace {

// Each test works in a new folder of its own, and the helpers show what a write left there. Tests
// compare the whole set of names, so a temporary file left behind shows up as one name too many.
class Arquivo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string; pasta_
    // takes the name only after the call has succeeded.
    std::string modelo = (fs::temp_directory_path() / "arquivo_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error_code keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(pasta_, ec);
  }

  std::set<std::string> nomes() const {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta_)) r.insert(e.path().filename().string());
    return r;
  }
  static unsigned modo(const fs::path& p) {
    struct stat st {};
    // lstat looks at the name itself and does not follow a link. The mask below drops the file
    // type but keeps setuid, setgid and sticky, so a comparison with 0600 also fails if one of
    // those is set.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static std::string ler(const fs::path& p) {
    // A failed read is recorded and then gives an empty string. Where a test expects "", only that
    // recorded failure tells an empty file from an unreadable one.
    auto r = LerTudo(p);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r ? *r : std::string();
  }

  fs::path pasta_;
  apoio::FalhasDeArquivo falhas_;
};

TEST_F(Arquivo, SubstituirGravaComPermissao0600ESemRestos) {
  const fs::path destino = pasta_ / "config.json";
  ASSERT_TRUE(EscreverDuravel(destino, "primeiro", Modo::Substituir));
  ASSERT_TRUE(EscreverDuravel(destino, "segundo", Modo::Substituir));
  EXPECT_EQ(ler(destino), "segundo");
  EXPECT_EQ(modo(destino), 0600u);
  EXPECT_EQ(nomes(), std::set<std::string>{"config.json"});
}

TEST_F(Arquivo, TemporarioDadoExistenteTerminaEm0600ENaoFica) {
  const fs::path destino = pasta_ / "config.json";
  const fs::path temp = pasta_ / "config.json.tmp";
  {
    ASSERT_TRUE(EscreverDuravel(temp, "lixo antigo bem mais comprido", Modo::Substituir));
    // The mode passed when opening a file counts only if the open creates it, so 0600 on the
    // result cannot come from that alone. The old content matters too: 29 bytes against the 4 of
    // "novo", so a missing truncation would show as a tail.
    ASSERT_EQ(::chmod(temp.c_str(), 0644), 0);
  }
  ASSERT_TRUE(EscreverDuravel(destino, "novo", Modo::Substituir, temp));
  EXPECT_EQ(ler(destino), "novo");
  EXPECT_EQ(modo(destino), 0600u);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Arquivo, TemporarioDadoQueESymlinkNaoESeguido) {
  const fs::path alvo = pasta_ / "alheio";
  ASSERT_TRUE(EscreverDuravel(alvo, "intocado", Modo::Substituir));
  const fs::path temp = pasta_ / "config.json.tmp";
  fs::create_symlink(alvo, temp);
  // Following the link would overwrite "alheio", and renaming the temporary would put a link at
  // config.json. The write therefore has to fail before either happens, and both are checked.
  auto s = EscreverDuravel(pasta_ / "config.json", "novo", Modo::Substituir, temp);
  ASSERT_FALSE(s);
  EXPECT_EQ(ler(alvo), "intocado");
  EXPECT_FALSE(fs::exists(pasta_ / "config.json"));
}

TEST_F(Arquivo, NaoSubstituirRecusaNomeOcupadoSemTocarNoArquivo) {
  const fs::path destino = pasta_ / "20261214T173012.123456700.json";
  ASSERT_TRUE(EscreverDuravel(destino, "batida 1", Modo::NaoSubstituir));
  EXPECT_EQ(modo(destino), 0600u);
  auto s = EscreverDuravel(destino, "batida 2", Modo::NaoSubstituir);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::file_exists));
  EXPECT_EQ(s.error().Mensagem(), "criar " + destino.string() + ": File exists");
  EXPECT_EQ(ler(destino), "batida 1");
  // The refused second write must also take its own temporary file away.
  EXPECT_EQ(nomes(), std::set<std::string>{destino.filename().string()});
}

TEST_F(Arquivo, InterrupcoesEEscritasParciaisSaoRetomadas) {
  const fs::path destino = pasta_ / "fila.json";
  std::string grande;
  // The digits repeat every 10 bytes and 4093 leaves a remainder of 3, so a piece written twice or
  // skipped would shift all the digits after it.
  for (int i = 0; i < 50000; ++i) grande += static_cast<char>('0' + i % 10);
  for (int n = 0; n < 16; ++n) {
    SCOPED_TRACE(n);
    falhas_.LimitarEscrita(4093);
    // EINTR moves one call further in each round, so opening, writing and later steps get their
    // turn, and the write must still succeed.
    falhas_.FalharNaChamada(n, EINTR);
    auto s = EscreverDuravel(destino, grande, Modo::Substituir, std::nullopt, falhas_);
    falhas_.Restaurar();
    ASSERT_TRUE(s) << s.error().Mensagem();
    EXPECT_EQ(ler(destino), grande);
  }
  EXPECT_EQ(nomes(), std::set<std::string>{"fila.json"});
}

TEST_F(Arquivo, CriarPastasCriaOsPaisCom0700) {
  const fs::path funda = pasta_ / "a" / "b" / "c";
  ASSERT_TRUE(CriarPastas(funda));
  for (const auto& p : {pasta_ / "a", pasta_ / "a" / "b", funda}) EXPECT_EQ(modo(p), 0700u) << p;
  // Existing folders are accepted and keep their mode.
  ASSERT_EQ(::chmod((pasta_ / "a").c_str(), 0750), 0);
  // Joining "" leaves a trailing separator, and so an empty last component, which must not be
  // taken for one more folder to create.
  ASSERT_TRUE(CriarPastas(funda / ""));
  EXPECT_EQ(modo(pasta_ / "a"), 0750u);

  ASSERT_TRUE(EscreverDuravel(pasta_ / "arquivo", "x", Modo::Substituir));
  // A regular file stands where a parent folder is needed.
  auto s = CriarPastas(pasta_ / "arquivo" / "sub");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::not_a_directory)) << s.error().Mensagem();
}

TEST_F(Arquivo, LerERemover) {
  auto r = LerTudo(pasta_ / "nada");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().E(std::errc::no_such_file_or_directory));
  EXPECT_EQ(r.error().Mensagem(),
            "ler " + (pasta_ / "nada").string() + ": No such file or directory");

  EXPECT_TRUE(RemoverSeExistir(pasta_ / "nada"));
  // A missing parent folder counts as already removed, just like a missing file.
  EXPECT_TRUE(RemoverSeExistir(pasta_ / "sem-pasta" / "nada"));
  ASSERT_TRUE(EscreverDuravel(pasta_ / "x.json", "", Modo::Substituir));
  EXPECT_EQ(ler(pasta_ / "x.json"), "");
  EXPECT_TRUE(RemoverSeExistir(pasta_ / "x.json"));
  EXPECT_TRUE(nomes().empty());

  ASSERT_TRUE(CriarPastas(pasta_ / "d"));
  // Folders are refused, even an empty one like this.
  auto s = RemoverSeExistir(pasta_ / "d");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("remover ")) << s.error().Mensagem();
}

TEST_F(Arquivo, TemporarioSomenteLeituraFazAEscritaFalhar) {
  // Root may open a 0400 file for writing, so the failure expected below would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  const fs::path temp = pasta_ / "config.json.tmp";
  ASSERT_TRUE(EscreverDuravel(temp, "x", Modo::Substituir));
  ASSERT_EQ(::chmod(temp.c_str(), 0400), 0);
  auto s = EscreverDuravel(pasta_ / "config.json", "novo", Modo::Substituir, temp);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::permission_denied));
  EXPECT_TRUE(fs::exists(temp));
}

// The name a killed writer leaves behind is recognised, and only names of
// exactly that form are.
TEST_F(Arquivo, TemporarioDeEscritaInterrompidaEhReconhecido) {
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  // The child shares the folder with the parent and must leave through _exit: returning from here
  // would run TearDown and delete the folder under the parent.
  if (filho == 0) {
    // Never outlives the test process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // One byte per call makes 1 << 24 bytes take 16,777,216 writes, which gives the parent time to
    // see the temporary name before the final one exists.
    falhas_.LimitarEscrita(1);  // a long write: the parent kills it midway
    (void)EscreverDuravel(pasta_ / "20261214T173012.123456700.json", std::string(1 << 24, 'x'),
                          Modo::NaoSubstituir, std::nullopt, falhas_);
    ::_exit(0);
  }
  std::string deixado;
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline keeps a child that dies before creating anything from hanging the test.
  while (deixado.empty() && std::chrono::steady_clock::now() < prazo) {
    for (const auto& n : nomes()) deixado = n;
    if (deixado.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(filho, SIGKILL);
  ::waitpid(filho, nullptr, 0);
  // Checked only after the kill and waitpid, so that a failure here leaves no child running.
  ASSERT_FALSE(deixado.empty());
  EXPECT_TRUE(EhTemporario(deixado)) << deixado;

  struct Caso {
    const char* nome;
    bool temporario;
  };
  // The accepted form is a dot, a destination name that is not empty, a dot, exactly 16 lower-case
  // hex digits and ".tmp". In ".x.0000000000000000.tmp" the destination name is "x".
  const std::vector<Caso> casos = {
      {".x.json.0123456789abcdef.tmp", true},
      {".config.json.ffffffffffffffff.tmp", true},
      {".x.0000000000000000.tmp", true},
      {"x.json.0123456789abcdef.tmp", false},    // not hidden
      {".x.json.0123456789ABCDEF.tmp", false},   // upper-case digits
      {".x.json.0123456789abcde.tmp", false},    // 15 digits
      {".x.json.0123456789abcdef0.tmp", false},  // 17 digits
      {".x.json-0123456789abcdef.tmp", false},   // no dot before the digits
      {"..0123456789abcdef.tmp", false},         // no destination name
      {".x.json.0123456789abcdef.tmp.bak", false},
      {".x.json.0123456789abcdef.TMP", false},
      {"x.json.tmp", false},
      {"x.json", false},
      {".tmp", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(EhTemporario(c.nome), c.temporario) << c.nome;
}

}  // namespace
}  // namespace zunaro::arquivo
