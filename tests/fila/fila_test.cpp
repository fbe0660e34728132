/*
 * Exercises the punch queue against real files, covering the bytes written, what is read back and
 * in which order, and what survives collisions and failed system calls. Each test gets a folder of
 * its own from the fixture, queues items with Enfileirar or plants them with salvar and raw
 * writes, then checks the outcome through Listar and Contar or by reading the files directly. A
 * test-only protector encodes PINs deterministically, which lets whole files be compared byte for
 * byte. The later tests pass a fault injector into the write path and must call Restaurar before
 * judging what a round left behind.
 */
#include "fila/fila.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoio/falhas_de_arquivo.hpp"
#include "arquivo/arquivo.hpp"
#include "fila/protetor_teste.hpp"
#include "json/json.hpp"
#include "protecao/protecao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::fila {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

// 2026-12-14T17:30:12.1234567-03:00
tempo::Instante Exemplo() {
  tempo::Instante t;
  // The instant is kept in UTC and the offset apart from it: 20:30:12 with -3 h is 17:30:12 on the
  // wall. The fraction ends in two zeros, so nine-digit IDs show 123456700 while RFC 3339 text
  // shows .1234567.
  t.utc = sys_days{year{2026} / 12 / 14} + hours{20} + minutes{30} + seconds{12} +
          nanoseconds{123456700};
  t.deslocamento = hours{-3};
  return t;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a comparison with real content fails instead of throwing.
std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Writes in place, bypassing the queue's own write path, so a test can plant content that
// Enfileirar would not produce.
void Escrever(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Gives the stored form of a PIN, prefix included, with two hex digits per byte: "4321" becomes
// the prefix followed by 34333231.
std::string Hex(std::string_view s) {
  return std::string(teste::ProtetorDeTeste().Proteger(s).value());
}

class FilaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates fixtures within one process and the random number separates processes
    // running at the same time, so no two tests should share a folder.
    static std::atomic<int> contador{0};
    dir_ = fs::temp_directory_path() /
           ("fila_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(std::random_device{}()) + "_" + std::to_string(contador++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Cleanup uses the error_code overloads so that it cannot throw a filesystem error out of
    // TearDown. Owner permissions come back first, since a folder without them could not be
    // emptied.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // Keeps the order Listar returned, which the ordering tests depend on. A failed listing is
  // recorded as a test failure and yields an empty vector; ASSERT is not usable here because the
  // function returns a value.
  std::vector<std::string> Ids() {
    auto itens = Listar(dir_, p_);
    EXPECT_TRUE(itens.has_value());
    std::vector<std::string> ids;
    if (itens) {
      for (const auto& i : *itens) ids.push_back(i.ID);
    }
    return ids;
  }
  const teste::ProtetorDeTeste p_;
  fs::path dir_;
};

TEST_F(FilaTest, PastaVaziaEPastaInexistente) {
  auto vazia = Listar(dir_, p_);
  ASSERT_TRUE(vazia.has_value());
  EXPECT_TRUE(vazia->empty());

  auto inexistente = Listar(dir_ / "nao_existe", p_);
  ASSERT_FALSE(inexistente.has_value());
  // Listar tells a missing folder from an empty one through its error, while Contar reports 0 for
  // both.
  EXPECT_TRUE(inexistente.error().E(std::errc::no_such_file_or_directory));
  EXPECT_EQ(Contar(dir_ / "nao_existe", p_), 0);
}

TEST_F(FilaTest, ArquivoNovoByteExatoEDepoisDeUmaRejeicao) {
  auto item = Enfileirar(dir_, p_, "1234", "4321", Exemplo());
  ASSERT_TRUE(item.has_value()) << item.error().Mensagem();
  EXPECT_EQ(item->ID, "20261214T173012.123456700");
  EXPECT_EQ(item->Tentativas, 0);
  EXPECT_EQ(item->PIN, "4321");

  const fs::path arquivo = dir_ / "20261214T173012.123456700.json";
  // Comparing the whole text pins the member order, the two-space indent, the missing final
  // newline and the absence of "ultimo_erro" while there is no error.
  EXPECT_EQ(Ler(arquivo),
            "{\n"
            "  \"id\": \"20261214T173012.123456700\",\n"
            "  \"matricula\": \"1234\",\n"
            "  \"pin\": \"" +
                Hex("4321") +
                "\",\n"
                "  \"capturado_em\": \"2026-12-14T17:30:12.1234567-03:00\",\n"
                "  \"tentativas\": 0\n"
                "}");
  // Exact equality after the mask means read and write for the owner and nothing for group or
  // others.
  EXPECT_EQ(fs::status(arquivo).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(RegistrarFalha(dir_, p_, *item, "PIN <inválido> & \"bloqueado\""));
  EXPECT_EQ(Ler(arquivo),
            "{\n"
            "  \"id\": \"20261214T173012.123456700\",\n"
            "  \"matricula\": \"1234\",\n"
            "  \"pin\": \"" +
                Hex("4321") +
                "\",\n"
                "  \"capturado_em\": \"2026-12-14T17:30:12.1234567-03:00\",\n"
                "  \"tentativas\": 1,\n"
                "  \"ultimo_erro\": \"PIN \\u003cinválido\\u003e \\u0026 \\\"bloqueado\\\"\"\n"
                "}");
  EXPECT_EQ(item->Tentativas, 0) << "the caller's item must not change";
}

TEST_F(FilaTest, SegundoExatoTemIDComZerosECapturaSemFracao) {
  tempo::Instante t;
  t.utc = sys_days{year{2027} / 1 / 2} + hours{12} + minutes{5} + seconds{3};
  t.deslocamento = hours{-3};
  auto item = Enfileirar(dir_, p_, "77", "1", t);
  ASSERT_TRUE(item.has_value());
  // 12:05:03 UTC at -3 h is 09:05:03. The ID pads the fraction to nine zeros so that IDs have a
  // fixed width, while the capture time further down leaves out a zero fraction altogether.
  EXPECT_EQ(item->ID, "20270102T090503.000000000");
  auto json = json::Ler(Ler(dir_ / "20270102T090503.000000000.json"));
  ASSERT_TRUE(json.has_value());
  std::string capturado;
  for (const auto& [nome, v] : json->objeto()) {
    if (nome == "capturado_em") capturado = v.texto();
  }
  EXPECT_EQ(capturado, "2027-01-02T09:05:03-03:00");
}

TEST_F(FilaTest, LeituraGuardaORelogioDeParedeMesmoComOutroFuso) {
  ASSERT_TRUE(Enfileirar(dir_, p_, "1234", "1", Exemplo()));
  const char* anterior = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string salvo = anterior ? anterior : "";
  setenv("TZ", "Asia/Tokyo", 1);
  auto itens = Listar(dir_, p_);
  // The zone is restored before the first ASSERT, since an early return from there would leave
  // Tokyo time in force for later tests in this process.
  if (anterior)
    setenv("TZ", salvo.c_str(), 1);
  else
    unsetenv("TZ");
  ASSERT_TRUE(itens.has_value());
  ASSERT_EQ(itens->size(), 1u);
  const Item& i = (*itens)[0];
  EXPECT_EQ(i.CapturadoEm.utc, Exemplo().utc);
  EXPECT_EQ(i.CapturadoEm.deslocamento, hours{-3});
  // This format drops the fraction, so it is the comparison of utc above that proves the
  // nanoseconds survived.
  EXPECT_EQ(tempo::RFC3339(i.CapturadoEm), "2026-12-14T17:30:12-03:00");
  EXPECT_EQ(tempo::DataHora(i.CapturadoEm), "2026-12-14 17:30:12");
  EXPECT_EQ(i.PIN, "1");
}

// Everything that is not a readable "<name>.json" item is skipped and left
// in place, and does not stop the rest from being listed or counted.
TEST_F(FilaTest, EntradasIgnoradasEArquivosIlegiveisFicamNaPasta) {
  ASSERT_TRUE(Enfileirar(dir_, p_, "1", "1", Exemplo()));
  tempo::Instante depois = Exemplo();
  depois.utc += seconds{1};
  auto segundo = Enfileirar(dir_, p_, "2", "2", depois);
  ASSERT_TRUE(segundo);
  const std::string valido = Ler(caminho(dir_, segundo->ID));

  fs::create_directory(dir_ / "x.json");
  // These three hold the bytes of a readable item, so only their names can be the reason they are
  // skipped. The extension match is therefore case-sensitive.
  Escrever(dir_ / "x.JSON", valido);
  Escrever(dir_ / "x.json.tmp", valido);
  Escrever(dir_ / "sem_extensao", valido);

  // Every name here ends in .json, so the content has to cause the skip: broken JSON, a wrong
  // member type, a bad date, a damaged PIN or an ID that leads out of the folder.
  struct Caso {
    const char* nome;
    std::string conteudo;
  } casos[] = {
      {"texto.json", "isto não é JSON"},
      {"vazio.json", ""},
      {"truncado.json", valido.substr(0, valido.size() / 2)},
      {"lista.json", "[1,2]"},
      {"tentativas_texto.json", R"({"id":"a","tentativas":"1"})"},
      {"tentativas_real.json", R"({"id":"b","tentativas":1.5})"},
      {"data_numero.json", R"({"id":"c","capturado_em":123})"},
      {"data_invalida.json", R"({"id":"d","capturado_em":"ontem"})"},
      {"data_vazia.json", R"({"id":"e","capturado_em":""})"},
      {"pin_danificado.json", R"({"id":"f","pin":"zp1:zz"})"},
      {"pin_numero.json", R"({"id":"g","pin":1234})"},
      {"id_com_barra.json", R"({"id":"../fora","pin":"1"})"},
  };
  for (const auto& c : casos) Escrever(dir_ / c.nome, c.conteudo);

  EXPECT_EQ(Ids(),
            (std::vector<std::string>{"20261214T173012.123456700", "20261214T173013.123456700"}));
  EXPECT_EQ(Contar(dir_, p_), 2);
  for (const auto& c : casos) {
    EXPECT_EQ(Ler(dir_ / c.nome), c.conteudo) << c.nome << " must stay as it was";
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "x.json"));
}

TEST_F(FilaTest, RegrasDeLeitura) {
  // Names in any letter case, unknown members ignored, absent members left
  // empty, a PIN written in clear taken as it is, the last duplicate wins.
  Escrever(dir_ / "manual.json", R"({
    "ID": "manual", "MATRICULA": "99", "Pin": "12 34", "extra": {"x": [1]},
    "Capturado_Em": "2026-01-01T00:00:00Z", "capturado_em": "2026-01-01T10:00:00.5+05:30",
    "TENTATIVAS": 3, "Ultimo_Erro": null
  })");
  Escrever(dir_ / "minimo.json", R"({"id":"minimo"})");
  auto itens = Listar(dir_, p_);
  ASSERT_TRUE(itens.has_value());
  ASSERT_EQ(itens->size(), 2u);
  // An item without a capture time sorts ahead of one captured in 2026, which is why "minimo"
  // comes first.
  const Item& minimo = (*itens)[0];
  EXPECT_EQ(minimo.ID, "minimo");
  EXPECT_EQ(minimo.Matricula, "");
  EXPECT_EQ(minimo.PIN, "");
  EXPECT_EQ(minimo.Tentativas, 0);

  const Item& manual = (*itens)[1];
  EXPECT_EQ(manual.ID, "manual");
  EXPECT_EQ(manual.Matricula, "99");
  EXPECT_EQ(manual.PIN, "12 34");
  EXPECT_EQ(manual.Tentativas, 3);
  // A null member reads like an absent one and leaves the text empty.
  EXPECT_EQ(manual.UltimoErro, "");
  EXPECT_EQ(tempo::RFC3339ComFracao(manual.CapturadoEm), "2026-01-01T10:00:00.5+05:30");

  // Rewriting protects the clear PIN.
  ASSERT_TRUE(RegistrarFalha(dir_, p_, manual, "x"));
  EXPECT_THAT(Ler(dir_ / "manual.json"), ::testing::HasSubstr(Hex("12 34")));
}

TEST_F(FilaTest, UmNanossegundoDeDiferencaOrdenaPelaCapturaNaoPeloNome) {
  tempo::Instante cedo = Exemplo();
  tempo::Instante tarde = Exemplo();
  tarde.utc += nanoseconds{1};
  // Names in the opposite order of the capture times, and the later one in
  // another zone, so neither the name nor the wall-clock text can decide.
  tarde.deslocamento = hours{+9};
  // Built by hand and passed to salvar because Enfileirar derives the ID from the capture time,
  // and then name and time could not disagree.
  Item a{"b", "tarde", "1", tarde, 0, ""};
  Item b{"a", "cedo", "1", cedo, 0, ""};
  ASSERT_TRUE(salvar(dir_, p_, a, arquivo::Modo::NaoSubstituir));
  ASSERT_TRUE(salvar(dir_, p_, b, arquivo::Modo::NaoSubstituir));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"a", "b"}));
  // Z sorts before +09:00 and after -03:00 as text; the instants decide.
  tempo::Instante utc = Exemplo();
  // Item "c" is captured one nanosecond before item "a". Its wall clock reads 20:30 against 17:30,
  // so sorting by text would put it after "a", yet it must come first.
  utc.utc -= nanoseconds{1};
  utc.deslocamento = seconds{0};
  ASSERT_TRUE(salvar(dir_, p_, Item{"c", "", "", utc, 0, ""}, arquivo::Modo::NaoSubstituir));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(FilaTest, MesmoInstanteNuncaSobrescreve) {
  auto primeiro = Enfileirar(dir_, p_, "1", "a", Exemplo());
  auto segundo = Enfileirar(dir_, p_, "2", "b", Exemplo());
  ASSERT_TRUE(primeiro && segundo);
  EXPECT_EQ(primeiro->ID, "20261214T173012.123456700");
  EXPECT_EQ(segundo->ID, "20261214T173012.123456701");
  // A taken ID is resolved by moving the capture time itself forward, from ...700 to ...701 ns, so
  // the ID and the stored time still agree when the item is read back.
  EXPECT_EQ(segundo->CapturadoEm.utc, Exemplo().utc + nanoseconds{1});
  auto itens = Listar(dir_, p_);
  ASSERT_TRUE(itens && itens->size() == 2u);
  EXPECT_EQ((*itens)[0].Matricula, "1");
  EXPECT_EQ((*itens)[1].Matricula, "2");
  EXPECT_EQ((*itens)[1].ID, tempo::FormatoID((*itens)[1].CapturadoEm));
}

TEST_F(FilaTest, MuitasThreadsNoMesmoInstante) {
  // Every write is flushed to the disk; bench/fila runs the larger version.
  constexpr int kThreads = 8, kPorThread = 25;
  // Sized before the threads start and not resized afterwards; each thread appends only to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::atomic<int> falhas{0};
  {
    // The jthreads join when this scope closes, so ids and falhas are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPorThread; ++i) {
          // All threads ask for the same instant, while the matricula stays unique: thread 7,
          // punch 24 gives 7024. Any overwritten item would show up as a missing matricula among
          // the 200.
          auto r = Enfileirar(dir_, p_, std::to_string(t * 1000 + i), "p", Exemplo());
          if (r)
            ids[t].push_back(r->ID);
          else
            ++falhas;
        }
      });
    }
  }
  EXPECT_EQ(falhas.load(), 0);
  std::set<std::string> unicos;
  for (const auto& v : ids) unicos.insert(v.begin(), v.end());
  EXPECT_EQ(unicos.size(), static_cast<size_t>(kThreads * kPorThread));
  auto itens = Listar(dir_, p_);
  ASSERT_TRUE(itens.has_value());
  ASSERT_EQ(itens->size(), unicos.size());
  std::set<std::string> matriculas;
  for (const auto& i : *itens) {
    EXPECT_TRUE(unicos.count(i.ID)) << i.ID;
    EXPECT_EQ(i.ID, tempo::FormatoID(i.CapturadoEm));
    matriculas.insert(i.Matricula);
  }
  EXPECT_EQ(matriculas.size(), unicos.size()) << "a punch was overwritten";
}

TEST_F(FilaTest, EntregarERegistrarFalha) {
  EXPECT_TRUE(MoverEntregue(dir_, "nao_existe"));

  auto item = Enfileirar(dir_, p_, "1234", "1", Exemplo());
  ASSERT_TRUE(item);
  // Only the caller's copy changes here; the file still says 0. The stored result of 5 shows that
  // RegistrarFalha counts from the item it is given and replaces the old message.
  item->Tentativas = 4;
  item->UltimoErro = "mensagem antiga";
  ASSERT_TRUE(RegistrarFalha(dir_, p_, *item, "mensagem nova"));
  auto itens = Listar(dir_, p_);
  ASSERT_TRUE(itens && itens->size() == 1u);
  EXPECT_EQ((*itens)[0].Tentativas, 5);
  EXPECT_EQ((*itens)[0].UltimoErro, "mensagem nova");
  EXPECT_EQ(Contar(dir_, p_), 1) << "items at the attempt limit still count";

  ASSERT_TRUE(MoverEntregue(dir_, item->ID));
  EXPECT_FALSE(fs::exists(caminho(dir_, item->ID)));
  // A rejection recorded after the item was delivered must not bring it back.
  auto r = RegistrarFalha(dir_, p_, *item, "tarde demais");
  // RegistrarFalha must replace an existing file and not create one; otherwise a late rejection
  // would queue a delivered punch again.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().E(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(caminho(dir_, item->ID)));

  // Another one, with the folder's flush left to ConfirmarRemocoes.
  auto outro = Enfileirar(dir_, p_, "5678", "1", Exemplo());
  ASSERT_TRUE(outro);
  ASSERT_TRUE(MoverEntregue(dir_, outro->ID));
  EXPECT_FALSE(fs::exists(caminho(dir_, outro->ID)));
  EXPECT_TRUE(MoverEntregue(dir_, outro->ID)) << "already gone is success";
  EXPECT_TRUE(ConfirmarRemocoes(dir_));
  EXPECT_FALSE(ConfirmarRemocoes(dir_ / "nao_existe"));

  // Ids never reach outside the folder.
  EXPECT_FALSE(MoverEntregue(dir_, "../x"));
  EXPECT_FALSE(
      salvar(dir_, p_, Item{"sub/x", "", "", Exemplo(), 0, ""}, arquivo::Modo::Substituir));
}

// A PIN that cannot be protected is never written in clear instead.
TEST_F(FilaTest, PINQueNaoPodeSerProtegidoNadaEEscrito) {
  class ProtetorQueFalha final : public protecao::Protetor {
   public:
    Resultado<std::string> Proteger(std::string_view) const override { return Falha("sem chave"); }
    Resultado<std::string> Desproteger(std::string_view) const override {
      return Falha("sem chave");
    }
  } falha;
  auto r = Enfileirar(dir_, falha, "1", "1", Exemplo());
  ASSERT_FALSE(r.has_value());
  // The queue puts its own context in front of the protector's message.
  EXPECT_EQ(r.error().Mensagem(), "proteger PIN: sem chave");
  // An empty folder also rules out a leftover temporary file, not just an item.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FilaTest, PastaIlegivelContaZero) {
  // Permissions do not stop root, which runs these tests in containers; a
  // path that is a file cannot be read as a folder by anyone.
  Escrever(dir_ / "arquivo", "x");
  EXPECT_FALSE(Listar(dir_ / "arquivo", p_).has_value());
  EXPECT_EQ(Contar(dir_ / "arquivo", p_), 0);
}

}  // namespace
}  // namespace zunaro::fila

namespace zunaro::fila {
namespace {

// Looks at the folder directly because Listar skips unreadable items and would hide a torn one.
// Temporaries end in .tmp and are not collected; the size check leaves out a file named just
// ".json".
std::vector<fs::path> ArquivosJSON(const fs::path& dir) {
  std::vector<fs::path> r;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string nome = e.path().filename().string();
    if (nome.size() > 5 && nome.ends_with(".json")) r.push_back(e.path());
  }
  return r;
}

// Beast-style failure matrix: the Nth system call of the durable write fails,
// for every N until the operation gets through untouched. A failed Enfileirar
// must leave no item file at all; a failed RegistrarFalha must leave the old
// item or the new one, complete.
TEST_F(FilaTest, FalhaEmCadaChamadaDoSistema) {
  apoio::FalhasDeArquivo falhas;
  for (int errnum : {EIO, ENOSPC}) {
    int n = 0;
    // Each round fails one call further on. If the operation made 7 calls, rounds 0 to 6 would
    // fail and round 7 would go through, because its planned failure is never reached.
    for (;; ++n) {
      ASSERT_LT(n, 100) << "the write never got through";
      falhas.FalharNaChamada(n, errnum);
      auto r = Enfileirar(dir_, p_, "1", "1", Exemplo(), falhas);
      const bool entregue = falhas.FalhaEntregue();
      falhas.Restaurar();
      if (!entregue) {
        ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
        break;
      }
      EXPECT_FALSE(r.has_value()) << "call " << n << " failed but Enfileirar reported success";
      EXPECT_TRUE(ArquivosJSON(dir_).empty()) << "call " << n;
      EXPECT_EQ(Contar(dir_, p_), 0);
    }
    // Were the faults not reaching the write, round 0 would succeed and end the loop with n at 0,
    // and the matrix would have tested nothing.
    EXPECT_GT(n, 3) << "the matrix did not reach the write";

    // The item left by the successful round is the starting point for the second matrix.
    auto itens = Listar(dir_, p_);
    ASSERT_TRUE(itens && itens->size() == 1u);
    const Item original = (*itens)[0];
    const std::string antes = Ler(caminho(dir_, original.ID));
    for (n = 0;; ++n) {
      ASSERT_LT(n, 100);
      falhas.FalharNaChamada(n, errnum);
      auto r = RegistrarFalha(dir_, p_, original, "rejeitada", falhas);
      const bool entregue = falhas.FalhaEntregue();
      falhas.Restaurar();
      auto depois = Listar(dir_, p_);
      ASSERT_TRUE(depois && depois->size() == 1u) << "call " << n;
      const Item& lido = (*depois)[0];
      if (!entregue) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(lido.Tentativas, 1);
        break;
      }
      EXPECT_FALSE(r.has_value()) << "call " << n;
      // An error may be reported after the new file is already in place, so both counts are
      // accepted. What is not accepted is a missing or unreadable item, which the size check above
      // catches.
      EXPECT_TRUE(lido.Tentativas == 0 || lido.Tentativas == 1) << "call " << n;
      if (lido.Tentativas == 0) {
        EXPECT_EQ(Ler(caminho(dir_, original.ID)), antes);
      }
      // Start every round from the original content.
      ASSERT_TRUE(salvar(dir_, p_, original, arquivo::Modo::Substituir));
    }
    // The next errno needs an empty folder: a leftover item would break the check that a failed
    // Enfileirar leaves no item file.
    ASSERT_TRUE(arquivo::RemoverSeExistir(caminho(dir_, original.ID)));
  }
}

// Short writes and interrupted calls are not failures.
TEST_F(FilaTest, EscritaCurtaEInterrupcaoNaoSaoFalhas) {
  apoio::FalhasDeArquivo falhas;
  falhas.LimitarEscrita(3);
  for (int n = 0; n < 12; ++n) {
    // Each round interrupts a different call, from 0 to 11, on top of the write limit set above.
    falhas.FalharNaChamada(n, EINTR);
    tempo::Instante t = Exemplo();
    // A second apart, so every item gets its own ID without collision handling.
    t.utc += seconds{n};
    ASSERT_TRUE(Enfileirar(dir_, p_, std::to_string(n), "pin", t, falhas)) << n;
  }
  falhas.Restaurar();
  // Contar leaves out items that cannot be read, so 12 also shows that the pieced-together writes
  // parse back.
  EXPECT_EQ(Contar(dir_, p_), 12);
}

// Temporary files of interrupted item writes go once they are an hour old;
// a write in progress, the items and anything else stay.
TEST_F(FilaTest, LimparTemporariosSoLevaRestosAntigosDeItens) {
  // Taken from the file clock so that it can be compared with last_write_time. Two hours lies
  // clearly past the one-hour limit used below.
  const auto agora = fs::file_time_type::clock::now();
  const auto velho = agora - hours(2);
  // The field antigo sets the file's age, and some says whether the cleanup must remove it.
  struct Caso {
    std::string nome;
    bool antigo;
    bool some;
  };
  // A removable name has a leading dot, ".json.", sixteen hex digits and ".tmp". The near misses,
  // such as one with fifteen digits, are old as well, so only their names can save them.
  const std::vector<Caso> casos = {
      {".20261214T173012.123456700.json.0123456789abcdef.tmp", true, true},
      {".20261214T173012.123456700.json.fedcba9876543210.tmp", false, false},  // being written
      {"20261214T173012.123456700.json", true, false},
      {"x.json.tmp", true, false},
      {".x.json.0123456789abcde.tmp", true, false},
      {".config.json.tmp", true, false},
      {".agente.log.0123456789abcdef.tmp", true, false},  // not an item's
      {".x.JSON.0123456789abcdef.tmp", true, false},
      {"notas.txt", true, false},
  };
  for (const auto& c : casos) {
    Escrever(dir_ / c.nome, "{}");
    fs::last_write_time(dir_ / c.nome, c.antigo ? velho : agora);
  }
  // A folder and a link with a temporary's name are not files we wrote.
  const std::string pasta = ".y.json.0123456789abcdef.tmp";
  const std::string ligacao = ".z.json.0123456789abcdef.tmp";
  fs::create_directory(dir_ / pasta);
  fs::last_write_time(dir_ / pasta, velho);
  // The link points to an old regular file, so a check that followed links would take it for a
  // leftover.
  fs::create_symlink(dir_ / "notas.txt", dir_ / ligacao);

  EXPECT_EQ(LimparTemporarios(dir_, hours(1)), 1);
  for (const auto& c : casos) EXPECT_EQ(fs::exists(dir_ / c.nome), !c.some) << c.nome;
  EXPECT_TRUE(fs::is_directory(dir_ / pasta));
  EXPECT_TRUE(fs::is_symlink(dir_ / ligacao));
  EXPECT_TRUE(fs::exists(dir_ / "notas.txt"));
  EXPECT_EQ(LimparTemporarios(dir_ / "nao_existe", hours(1)), 0);
}

}  // namespace
}  // namespace zunaro::fila
