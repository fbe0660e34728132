// The offline queue where Linux and Windows must agree: the names a queue
// file may take (a queue folder moves between them), a folder under a user
// named "João da Silva", and a disk that fills up in the middle of a punch.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/falhas_de_arquivo.hpp"
#include "arquivo/arquivo.hpp"
#include "fila/fila.hpp"
#include "fila/pasta.hpp"
#include "fila/protetor_teste.hpp"
#include "fila/reserva.hpp"
#include "protecao/protecao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::fila {
namespace {

using namespace std::chrono;

tempo::Instante Em(int segundo) {
  tempo::Instante t;
  t.utc = sys_days{year{2026} / 12 / 14} + hours{20} + minutes{30} + seconds{segundo};
  t.deslocamento = hours{-3};
  return t;
}

class FilaContrato : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pasta_.Caminho().empty());
    dir_ = pasta_.Caminho() / arquivo::CaminhoUtf8("João da Silva") / "fila_offline";
    ASSERT_TRUE(arquivo::CriarPastas(dir_));
  }
  std::set<std::string> Nomes() const {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(dir_)) {
      r.insert(arquivo::TextoUtf8(e.path().filename()));
    }
    return r;
  }

  apoio::PastaTemporaria pasta_{"fila contrato_"};
  const teste::ProtetorDeTeste p_;
  apoio::FalhasDeArquivo falhas_;
  fs::path dir_;
};

TEST(FilaIds, SoNomesQueOsDoisSistemasAceitam) {
  struct Caso {
    std::string id;
    bool valido;
  };
  const std::vector<Caso> casos = {
      {"20261214T173012.123456700", true},
      {"manual", true},
      {"item com espaço", true},
      {"ação", true},
      {"CONSOLE", true},  // only the exact device names are reserved
      {"COM10", true},
      {"LPT", true},
      {"nul-x", true},
      {".oculto", true},
      {"", false},
      {"a/b", false},
      {"a\\b", false},
      {"..", false},
      {".", false},
      {"C:x", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x1f", false},
      {"ponto final.", false},
      {"espaço final ", false},
      {"CON", false},
      {"con", false},
      {"Nul", false},
      {"PRN", false},
      {"AUX", false},
      {"CONIN$", false},
      {"conout$", false},
      {"COM1", false},
      {"com9", false},
      {"COM0", false},
      {"LPT1", false},
      {"lpt9", false},
      {"COM\u00b9", false},
      {"LPT\u00b3", false},
      {"CON.tar", false},  // the name before the first dot decides
      {"nul.x.y", false},
      {"aux.", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.id));
    EXPECT_EQ(idSimples(c.id), c.valido);
  }
}

TEST_F(FilaContrato, IdProibidoNaoTocaEmArquivoNenhum) {
  for (const std::string id : {"CON", "a<b", "x.", "..\\fora", "COM1.json"}) {
    SCOPED_TRACE(id);
    auto r = MoverEntregue(dir_, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Mensagem(), "id de item inválido: \"" + id + "\"");
    Item item;
    item.ID = id;
    item.CapturadoEm = Em(1);
    EXPECT_FALSE(RegistrarFalha(dir_, p_, item, "x"));
    EXPECT_FALSE(salvar(dir_, p_, item, arquivo::Modo::NaoSubstituir));
  }
  EXPECT_TRUE(Nomes().empty());
}

// A hand-edited file whose id Windows could not use as a name is skipped,
// like any other unreadable item, and stays where it is.
TEST_F(FilaContrato, ArquivoComIdProibidoEIgnoradoNaListagem) {
  ASSERT_TRUE(Enfileirar(dir_, p_, "1", "1", Em(1)));
  Item proibido;
  proibido.ID = "20261214T173013.000000000";
  proibido.Matricula = "2";
  proibido.PIN = "2";
  proibido.CapturadoEm = Em(2);
  auto bytes = serializar(p_, proibido);
  ASSERT_TRUE(bytes);
  std::string texto = *bytes;
  texto.replace(texto.find(proibido.ID), proibido.ID.size(), "NUL");
  ASSERT_TRUE(arquivo::EscreverDuravel(dir_ / "manual.json", texto, arquivo::Modo::NaoSubstituir));
  auto itens = Listar(dir_, p_);
  ASSERT_TRUE(itens) << itens.error().Mensagem();
  ASSERT_EQ(itens->size(), 1u);
  EXPECT_EQ((*itens)[0].Matricula, "1");
  EXPECT_EQ(Contar(dir_, p_), 1);
  EXPECT_TRUE(Nomes().contains("manual.json"));
}

TEST_F(FilaContrato, CicloCompletoNaPastaDeUmUsuarioComAcento) {
  auto a = Enfileirar(dir_, p_, "123", "4321", Em(1));
  auto b = Enfileirar(dir_, p_, "456 ção", "0000", Em(2));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Nomes(), (std::set<std::string>{a->ID + ".json", b->ID + ".json"}));
  ASSERT_TRUE(RegistrarFalha(dir_, p_, *a, "PIN <inválido> & \"bloqueado\""));
  auto itens = Listar(dir_, p_);
  ASSERT_TRUE(itens) << itens.error().Mensagem();
  ASSERT_EQ(itens->size(), 2u);
  EXPECT_EQ((*itens)[0].Tentativas, 1);
  EXPECT_EQ((*itens)[0].UltimoErro, "PIN <inválido> & \"bloqueado\"");
  EXPECT_EQ((*itens)[1].Matricula, "456 ção");
  EXPECT_EQ((*itens)[1].PIN, "0000");
  ASSERT_TRUE(MoverEntregue(dir_, a->ID));
  ASSERT_TRUE(MoverEntregue(dir_, b->ID));
  ASSERT_TRUE(ConfirmarRemocoes(dir_));
  EXPECT_TRUE(VarrerEntregues(dir_, 2));
  EXPECT_EQ(Nomes(), std::set<std::string>{std::string(kPastaEntregues)});
  EXPECT_TRUE(fs::is_empty(dir_ / arquivo::CaminhoUtf8(kPastaEntregues)));
  EXPECT_EQ(Contar(dir_, p_), 0);
}

// The disk fills up at each system call of a punch in turn: the punch is
// refused (the terminal page is told), the punches already queued are
// untouched, nothing half-written is listed, and once there is room again
// the punch goes in.
TEST_F(FilaContrato, DiscoCheioAoEnfileirarNaoPerdeNemEstragaAsAnteriores) {
  std::vector<Item> anteriores;
  for (int i = 0; i < 3; ++i) {
    auto item = Enfileirar(dir_, p_, std::to_string(i), "p", Em(i));
    ASSERT_TRUE(item);
    anteriores.push_back(*item);
  }
  int n = 0;
  for (;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100) << "the punch never got through";
    falhas_.FalharNaChamada(n, ENOSPC);
    auto r = Enfileirar(dir_, p_, "nova", "p", Em(10), falhas_);
    const bool entregue = falhas_.FalhaEntregue();
    falhas_.Restaurar();
    auto itens = Listar(dir_, p_);
    ASSERT_TRUE(itens) << itens.error().Mensagem();
    if (!entregue) {
      ASSERT_TRUE(r) << r.error().Mensagem();
      ASSERT_EQ(itens->size(), 4u);
      EXPECT_EQ(itens->back().Matricula, "nova");
      break;
    }
    ASSERT_FALSE(r) << "call " << n << " failed but the punch was reported queued";
    EXPECT_TRUE(r.error().E(std::errc::no_space_on_device)) << r.error().Mensagem();
    ASSERT_EQ(itens->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*itens)[i].ID, anteriores[i].ID);
      EXPECT_EQ((*itens)[i].Matricula, anteriores[i].Matricula);
    }
    EXPECT_EQ(Nomes().size(), 3u) << "no temporary file left behind";
  }
  EXPECT_GT(n, 3) << "the matrix did not reach the write";
}

// The system's free space of a real folder (a user's name with an accent
// included), and the two bounds of the reserve against a probe of the
// test's own: a count not known from memory and a probe that cannot answer
// refuse nothing.
TEST_F(FilaContrato, ReservaLimitaItensEEspacoLivre) {
  auto livreDeVerdade = EspacoLivre(dir_);
  ASSERT_TRUE(livreDeVerdade) << livreDeVerdade.error().Mensagem();
  EXPECT_GT(*livreDeVerdade, 0u);
  EXPECT_TRUE(Cabe(dir_, 0, Reserva{}));

  constexpr std::uint64_t kReserva = 1000;
  struct Caso {
    const char* nome;
    std::optional<std::int64_t> pendentes;
    std::optional<std::uint64_t> livre;  // nullopt: the probe fails
    const char* recusa;                  // nullptr: fits
  } casos[] = {
      {"folga", 9, 1000, nullptr},
      {"contagem no limite", 10, 5000, "fila local cheia: 10 marcações pendentes (limite 10)"},
      {"contagem desconhecida", std::nullopt, 5000, nullptr},
      {"espaço abaixo da reserva", 0, 999,
       "espaço livre em disco abaixo da reserva: 0 MiB livres (reserva 0 MiB)"},
      {"sonda sem resposta", 0, std::nullopt, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reserva r;
    r.maximoItens = 10;
    r.livreMinimo = kReserva;
    r.espacoLivre = [&](const fs::path& pasta) -> Resultado<std::uint64_t> {
      EXPECT_EQ(pasta, dir_);
      if (!c.livre) return Falha("sem resposta");
      return *c.livre;
    };
    auto s = Cabe(dir_, c.pendentes, r);
    EXPECT_EQ(s.has_value(), c.recusa == nullptr);
    if (!s && c.recusa) {
      EXPECT_EQ(s.error().Mensagem(), c.recusa);
    }
  }
  EXPECT_TRUE(Nomes().empty()) << "checking the reserve writes nothing";
}

// The queue folder is looked up once; a write that finds it gone (removed
// while the agent runs) has it looked up, and so created, again. A folder
// still in place is not looked up again, and a failed lookup is not kept.
TEST_F(FilaContrato, PastaProcuradaUmaVezEDeNovoSoSeSumiu) {
  teste::ProtetorDeTeste protetor;
  int buscas = 0;
  bool falhar = false;
  Pasta pasta([&]() -> Resultado<fs::path> {
    ++buscas;
    if (falhar) return Falha("sem pasta de dados");
    if (auto s = arquivo::CriarPastas(dir_); !s) return Falha(s.error());
    return dir_;
  });
  for (int i = 0; i < 3; ++i) {
    auto dir = pasta.Obter();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, dir_);
  }
  EXPECT_FALSE(pasta.Sumiu(dir_));
  ASSERT_TRUE(pasta.Obter());
  EXPECT_EQ(buscas, 1);

  fs::remove_all(dir_);
  auto dir = pasta.Obter();
  ASSERT_TRUE(dir);
  EXPECT_FALSE(Enfileirar(*dir, protetor, "1", "2", Em(0)));
  EXPECT_TRUE(pasta.Sumiu(*dir));
  falhar = true;
  EXPECT_FALSE(pasta.Obter());
  falhar = false;
  dir = pasta.Obter();
  ASSERT_TRUE(dir);
  EXPECT_EQ(buscas, 3);
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(Enfileirar(*dir, protetor, "1", "2", Em(0)));
  EXPECT_EQ(Contar(dir_, protetor), 1);
  ASSERT_TRUE(pasta.Obter());
  EXPECT_EQ(buscas, 3);
}

}  // namespace
}  // namespace zunaro::fila
