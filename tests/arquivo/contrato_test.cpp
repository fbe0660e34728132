// The durable-file contract, the same on Linux and Windows: one test body run
// against each platform's implementation, in a folder whose name has spaces
// and accents. What only one platform can show (modes, EINTR, a process
// killed mid-write) stays in that platform's own tests.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/falhas_de_arquivo.hpp"
#include "apoio/sistema.hpp"
#include "arquivo/arquivo.hpp"

namespace zunaro::arquivo {
namespace {

// There is no SetUp: the folder comes from a member's constructor, which cannot stop a test with
// an ASSERT. The first test therefore checks that the path is not empty.
class ArquivoContrato : public ::testing::Test {
 protected:
  std::set<std::string> nomes() const {
    std::set<std::string> r;
    // Names are turned into UTF-8 before they are compared, because Windows paths are held as wide
    // characters while the expected names are plain UTF-8 strings.
    for (const auto& e : fs::directory_iterator(pasta_)) r.insert(TextoUtf8(e.path().filename()));
    return r;
  }
  static std::string ler(const fs::path& p) {
    auto r = LerTudo(p);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r ? *r : std::string();
  }

  // Must stay declared before pasta_: members are initialised in the order of declaration, and
  // pasta_ takes its value from this one.
  apoio::PastaTemporaria temporaria_{"arquivo João Ação_"};
  apoio::FalhasDeArquivo falhas_;
  const fs::path pasta_ = temporaria_.Caminho();
};

TEST_F(ArquivoContrato, SubstituirGravaSoParaODonoESemRestos) {
  ASSERT_FALSE(pasta_.empty());
  const fs::path destino = pasta_ / CaminhoUtf8("configuração.json");
  ASSERT_TRUE(EscreverDuravel(destino, "primeiro", Modo::Substituir));
  ASSERT_TRUE(EscreverDuravel(destino, "segundo", Modo::Substituir));
  EXPECT_EQ(ler(destino), "segundo");
  EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(destino));
  EXPECT_EQ(nomes(), std::set<std::string>{"configuração.json"});
}

TEST_F(ArquivoContrato, TemporarioDadoExistenteNaoFicaNemDeixaOAcessoAberto) {
  const fs::path destino = pasta_ / "config.json";
  const fs::path temp = pasta_ / "config.json.tmp";
  // Made with a plain stream and not with EscreverDuravel, so the file starts with ordinary access
  // rights. Its 29 bytes are also longer than the new content, which would show a missing
  // truncation.
  std::ofstream(temp) << "lixo antigo bem mais comprido";
  std::error_code ec;
  // The error is dropped here because the check that follows finds out whether the file really is
  // open to others.
  fs::permissions(temp, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add, ec);
  if (apoio::AcessoVerificavel()) {
    ASSERT_FALSE(apoio::SomenteDono(temp)) << "o temporário precisa começar aberto a outros";
  }
  ASSERT_TRUE(EscreverDuravel(destino, "novo", Modo::Substituir, temp));
  EXPECT_EQ(ler(destino), "novo");
  EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(destino));
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(ArquivoContrato, NaoSubstituirRecusaNomeOcupadoSemTocarNoArquivo) {
  const fs::path destino = pasta_ / "20261214T173012.123456700.json";
  ASSERT_TRUE(EscreverDuravel(destino, "batida 1", Modo::NaoSubstituir));
  EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(destino));
  auto s = EscreverDuravel(destino, "batida 2", Modo::NaoSubstituir);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::file_exists)) << s.error().Mensagem();
  // Only the start is compared: the text after the colon comes from the system and differs between
  // platforms.
  EXPECT_TRUE(s.error().Mensagem().starts_with("criar " + TextoUtf8(destino) + ": "))
      << s.error().Mensagem();
  EXPECT_EQ(ler(destino), "batida 1");
  EXPECT_EQ(nomes(), std::set<std::string>{TextoUtf8(destino.filename())});
}

TEST_F(ArquivoContrato, NaoSubstituirEmCorridaTemUmUnicoVencedor) {
  const fs::path destino = pasta_ / "mesmo.json";
  constexpr int kEscritores = 8;
  // One int per thread, not vector<bool>: that type packs several flags into one word, and threads
  // setting neighbouring flags would race.
  std::vector<int> venceu(kEscritores, 0);
  std::vector<std::thread> ts;
  for (int i = 0; i < kEscritores; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    ts.emplace_back([&, i] {
      auto s = EscreverDuravel(destino, std::string(4096, static_cast<char>('a' + i)),
                               Modo::NaoSubstituir);
      if (s) {
        venceu[static_cast<std::size_t>(i)] = 1;
      } else {
        // Losing the race must look just like finding the name taken; a different error from the
        // collision would be a failure.
        EXPECT_TRUE(s.error().E(std::errc::file_exists)) << s.error().Mensagem();
      }
    });
  }
  for (auto& t : ts) t.join();
  int vencedores = 0, quem = -1;
  for (int i = 0; i < kEscritores; ++i) {
    if (venceu[static_cast<std::size_t>(i)]) ++vencedores, quem = i;
  }
  ASSERT_EQ(vencedores, 1);
  // Each writer fills its file with a letter of its own, so the content tells whose it is. If
  // writer 2 reported success, the file must hold 4096 times 'c', which rules out a loser
  // overwriting the winner.
  EXPECT_EQ(ler(destino), std::string(4096, static_cast<char>('a' + quem)));
  EXPECT_EQ(nomes(), std::set<std::string>{"mesmo.json"});
}

// Every system call of a write, failed in turn, until the write goes through:
// the destination must never be torn and no temporary file may stay behind.
// A full disk (ENOSPC) and a failing device (EIO) are what the system says;
// the error keeps the condition, whatever the platform calls it.
TEST_F(ArquivoContrato, FalhaEmCadaChamadaNaoCorrompeNemDeixaRestos) {
  struct Caso {
    Modo modo;
    bool temporarioDado;
    bool existeAntes;
    int errnum;
    std::errc condicao;
  };
  // Both NaoSubstituir rows start without a destination, because an existing one would make the
  // write fail with file_exists before the armed failure had any meaning.
  const std::vector<Caso> casos = {
      {Modo::Substituir, false, true, EIO, std::errc::io_error},
      {Modo::Substituir, false, false, ENOSPC, std::errc::no_space_on_device},
      {Modo::Substituir, true, true, ENOSPC, std::errc::no_space_on_device},
      {Modo::Substituir, true, false, EIO, std::errc::io_error},
      {Modo::NaoSubstituir, false, false, ENOSPC, std::errc::no_space_on_device},
      {Modo::NaoSubstituir, true, false, EIO, std::errc::io_error},
  };
  const std::string velho = "conteudo velho";
  // With the limit of 30000 this takes writes of 30000, 30000 and 10000 bytes, so a failure can
  // also hit after part of the content is on disk.
  const std::string novo(70000, 'n');  // several writes' worth with a write limit below
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message()
                 << "modo=" << static_cast<int>(c.modo) << " dado=" << c.temporarioDado
                 << " existe=" << c.existeAntes << " errno=" << c.errnum);
    const fs::path destino = pasta_ / "alvo.json";
    const fs::path temp = pasta_ / "alvo.json.tmp";
    bool conseguiu = false;
    // Each round lets one more call through before the failure. The loop ends at the first write
    // that succeeds, which means that n has passed its last call. The bound of 100 turns a write
    // that never succeeds into a failed check on conseguiu instead of an endless loop.
    for (int n = 0; n < 100 && !conseguiu; ++n) {
      SCOPED_TRACE(n);
      // The round before may have left the old or the new content here, and every round needs the
      // same start.
      fs::remove(destino);
      if (c.existeAntes) {
        ASSERT_TRUE(EscreverDuravel(destino, velho, Modo::Substituir));
      }
      falhas_.LimitarEscrita(30000);
      falhas_.FalharNaChamada(n, c.errnum);
      auto s =
          EscreverDuravel(destino, novo, c.modo,
                          c.temporarioDado ? std::optional<fs::path>(temp) : std::nullopt, falhas_);
      // Read before Restaurar, which must in turn come before the checks, since they read files
      // themselves.
      const bool entregue = falhas_.FalhaEntregue();
      falhas_.Restaurar();
      if (s) {
        // Success with a delivered failure would mean that an error from the system was swallowed.
        // The other branch checks the reverse: an error with no delivered failure would have some
        // other cause.
        EXPECT_FALSE(entregue);
        EXPECT_EQ(ler(destino), novo);
        conseguiu = true;
      } else {
        EXPECT_TRUE(entregue);
        EXPECT_TRUE(s.error().E(c.condicao)) << s.error().Mensagem();
        // Linux flushes the folder after the rename; only that flush can
        // fail with the new content already in place.
        const bool flushFinal = s.error().Mensagem().starts_with("sincronizar pasta");
        if (!fs::exists(destino)) {
          // A destination that was there before the write may not vanish, unless the only thing
          // that failed was the final flush of the folder.
          EXPECT_FALSE(c.existeAntes && !(c.modo == Modo::Substituir && flushFinal));
        } else {
          const std::string agora = ler(destino);
          if (c.modo == Modo::Substituir && flushFinal) {
            EXPECT_EQ(agora, novo);
          } else {
            // In the rows without an earlier file nothing can hold the old content, so a
            // destination found here fails the check. It follows that a failed NaoSubstituir must
            // leave no file at all, even when the step that failed was the folder flush.
            EXPECT_EQ(agora, velho);
          }
        }
      }
      // The temporary file is never expected, whether its name was chosen by the write or given by
      // the test.
      std::set<std::string> esperado;
      if (fs::exists(destino)) esperado.insert("alvo.json");
      EXPECT_EQ(nomes(), esperado);
    }
    EXPECT_TRUE(conseguiu);
  }
}

// A process that dies at a call does nothing afterwards: from the armed call
// on, every call fails, the first write's and the next operations' alike.
TEST_F(ArquivoContrato, FalharDesdeAChamadaFazTodasAsSeguintesFalharem) {
  const fs::path destino = pasta_ / "alvo.json";
  ASSERT_TRUE(EscreverDuravel(destino, "velho", Modo::Substituir));
  // Calls are counted from 0, so two go through and the third is the first to fail. The read and
  // the removal below use the same falhas_ without arming it again.
  falhas_.FalharDesdeAChamada(2, EIO);
  auto s = EscreverDuravel(destino, "novo", Modo::Substituir, std::nullopt, falhas_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::io_error)) << s.error().Mensagem();
  EXPECT_TRUE(falhas_.FalhaEntregue());
  auto r = LerTudo(destino, falhas_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().E(std::errc::io_error)) << r.error().Mensagem();
  EXPECT_FALSE(RemoverSeExistir(destino, falhas_));
  falhas_.Restaurar();
  // The removal that reported an error must really have left the file in place.
  EXPECT_EQ(ler(destino), "velho");
  EXPECT_EQ(nomes(), std::set<std::string>{"alvo.json"});

  // Armed and then replaced by a single failure: only that one call fails.
  falhas_.FalharDesdeAChamada(0, EIO);
  falhas_.FalharNaChamada(0, EIO);
  EXPECT_FALSE(LerTudo(destino, falhas_));
  // Restaurar is not called between the two reads. The count runs on across operations; if it
  // began again with each one, this read would fail like the one before.
  auto depois = LerTudo(destino, falhas_);
  ASSERT_TRUE(depois) << depois.error().Mensagem();
  EXPECT_EQ(*depois, "velho");
}

// A failure named by its call, whatever calls come before it: the system
// refuses the content's write, its flush or its publication, and the old
// file stays whole with nothing left beside it.
TEST_F(ArquivoContrato, FalhaNomeadaPelaChamadaPreservaOArquivo) {
  struct Caso {
    Chamada chamada;
    int errnum;
    std::errc condicao;
  };
  // Each row pairs one kind of call with the error it returns and the portable condition the
  // caller must be able to recognise.
  const Caso casos[] = {
      {Chamada::Escrever, ENOSPC, std::errc::no_space_on_device},
      {Chamada::Descarregar, EIO, std::errc::io_error},
      {Chamada::Substituir, ENOSPC, std::errc::no_space_on_device},
  };
  const fs::path destino = pasta_ / "alvo.json";
  for (const auto& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.chamada));
    // Written again for every row, so that each starts from the same known content.
    ASSERT_TRUE(EscreverDuravel(destino, "velho", Modo::Substituir));
    // With a kind given, only calls of that kind are counted: 0 is the first write, flush or
    // replacement, however many other calls a platform makes before it.
    falhas_.FalharNaChamada(0, c.errnum, c.chamada);
    auto s = EscreverDuravel(destino, "novo", Modo::Substituir, std::nullopt, falhas_);
    const bool entregue = falhas_.FalhaEntregue();
    falhas_.Restaurar();
    ASSERT_FALSE(s);
    EXPECT_TRUE(entregue);
    EXPECT_TRUE(s.error().E(c.condicao)) << s.error().Mensagem();
    EXPECT_EQ(ler(destino), "velho");
    EXPECT_EQ(nomes(), std::set<std::string>{"alvo.json"});
  }
}

TEST_F(ArquivoContrato, EscritasParciaisSaoRetomadas) {
  const fs::path destino = pasta_ / "fila.json";
  std::string grande;
  for (int i = 0; i < 50000; ++i) grande += static_cast<char>('0' + i % 10);
  // No failure is armed here, only the limit: 50000 bytes take 12 full pieces of 4093 and a last
  // one of 884. A write that trusted its first short result would leave 4093 bytes.
  falhas_.LimitarEscrita(4093);
  auto s = EscreverDuravel(destino, grande, Modo::Substituir, std::nullopt, falhas_);
  falhas_.Restaurar();
  ASSERT_TRUE(s) << s.error().Mensagem();
  EXPECT_EQ(ler(destino), grande);
}

TEST_F(ArquivoContrato, CriarPastasCriaOsPaisSoParaODono) {
  const fs::path funda = pasta_ / "a" / CaminhoUtf8("ção") / "c";
  ASSERT_TRUE(CriarPastas(funda));
  // Every level is checked, because one call created them all and a parent left open would not
  // show in the innermost folder.
  for (const auto& p : {pasta_ / "a", pasta_ / "a" / CaminhoUtf8("ção"), funda}) {
    EXPECT_TRUE(fs::is_directory(p)) << TextoUtf8(p);
    EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(p)) << TextoUtf8(p);
  }
  // A folder that already exists is accepted as it is.
  const fs::path alheia = pasta_ / "alheia";
  fs::create_directory(alheia);
  std::error_code ec;
  fs::permissions(alheia, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add, ec);
  // Compared with its own earlier state and not with a fixed answer, so the check also holds where
  // the permission change above had no effect.
  const bool antes = apoio::SomenteDono(alheia);
  // The new folder must be private even though its parent is not, and the parent must stay as it
  // was.
  ASSERT_TRUE(CriarPastas(alheia / "dentro" / ""));
  EXPECT_EQ(apoio::SomenteDono(alheia), antes);
  EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(alheia / "dentro"));

  ASSERT_TRUE(EscreverDuravel(pasta_ / "arquivo", "x", Modo::Substituir));
  auto s = CriarPastas(pasta_ / "arquivo" / "sub");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::not_a_directory)) << s.error().Mensagem();
}

TEST_F(ArquivoContrato, LerERemover) {
  const fs::path nada = pasta_ / CaminhoUtf8("não há");
  auto r = LerTudo(nada);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().E(std::errc::no_such_file_or_directory)) << r.error().Mensagem();
  // The operation and the path are common to both platforms; the system's text after them is not.
  EXPECT_TRUE(r.error().Mensagem().starts_with("ler " + TextoUtf8(nada) + ": "))
      << r.error().Mensagem();

  EXPECT_TRUE(RemoverSeExistir(nada));
  EXPECT_TRUE(RemoverSeExistir(pasta_ / "sem-pasta" / "nada"));
  EXPECT_TRUE(RemoverSemSincronizar(nada));
  ASSERT_TRUE(EscreverDuravel(pasta_ / "x.json", "", Modo::Substituir));
  // Empty content is a valid write and reads back as success, not as a missing file.
  EXPECT_EQ(ler(pasta_ / "x.json"), "");
  EXPECT_TRUE(RemoverSeExistir(pasta_ / "x.json"));
  EXPECT_TRUE(nomes().empty());

  ASSERT_TRUE(CriarPastas(pasta_ / "d"));
  auto s = RemoverSeExistir(pasta_ / "d");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("remover ")) << s.error().Mensagem();
}

TEST_F(ArquivoContrato, PastaSemPermissaoDeEscritaRecusaOArquivo) {
  // Some processes, such as root on Linux, may write despite the denied permission, so a trial
  // decides first whether the test can show anything.
  if (!apoio::EscritaNegadaVale(pasta_)) {
    GTEST_SKIP() << "este sistema não aplica a negação de escrita a este processo";
  }
  const fs::path fechada = pasta_ / "fechada";
  ASSERT_TRUE(CriarPastas(fechada));
  apoio::NegarEscrita(fechada);
  auto s = EscreverDuravel(fechada / "x.json", "x", Modo::NaoSubstituir);
  // Write access comes back before any ASSERT can leave the test, otherwise the temporary folder
  // could not be emptied afterwards.
  apoio::PermitirEscrita(fechada);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().E(std::errc::permission_denied)) << s.error().Mensagem();
  EXPECT_TRUE(fs::is_empty(fechada));
}

TEST(ArquivoNomes, CaminhosDeTextoUtf8VoltamIguais) {
  // "C:/a b/ç" has to keep its forward slash on Windows too, where the preferred separator is a
  // backslash.
  for (const std::string texto : {"simples.json", "João Silva", "ação e reação.json",
                                  "日本語のファイル", "emoji 🙂.json", "C:/a b/ç"}) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(TextoUtf8(CaminhoUtf8(texto)), texto);
  }
  // Bytes that are not UTF-8 still give a path, and never an exception.
  const fs::path estranho =
      CaminhoUtf8(std::string("a\xff\xfe"
                              "b"));
  // The literal is split because b is a hex digit: in one piece, \xfeb would be read as a single
  // escape. What the invalid bytes turn into is left open.
  EXPECT_FALSE(estranho.empty());
}

TEST_F(ArquivoContrato, NomesComAcentosNaPastaENoArquivo) {
  const fs::path sub = pasta_ / CaminhoUtf8("Área de Trabalho");
  ASSERT_TRUE(CriarPastas(sub));
  // The emoji lies outside the 16-bit range, so in a Windows name it takes two UTF-16 units, which
  // the conversion must join again.
  const fs::path arquivo = sub / CaminhoUtf8("relatório 日本 🙂.json");
  ASSERT_TRUE(EscreverDuravel(arquivo, "conteúdo", Modo::NaoSubstituir));
  std::set<std::string> vistos;
  for (const auto& e : fs::directory_iterator(sub)) vistos.insert(TextoUtf8(e.path().filename()));
  // The name is taken from the folder listing. Opening the file through the same conversion would
  // succeed even if it had been stored under a wrong name.
  EXPECT_EQ(vistos, std::set<std::string>{"relatório 日本 🙂.json"});
  EXPECT_EQ(ler(arquivo), "conteúdo");
  EXPECT_TRUE(RemoverSeExistir(arquivo));
  EXPECT_TRUE(fs::is_empty(sub));
}

}  // namespace
}  // namespace zunaro::arquivo
