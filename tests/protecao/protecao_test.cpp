#include "protecao/linux/protecao.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/protetor_falso.hpp"
#include "arquivo/arquivo.hpp"
#include "barramento.hpp"

namespace zunaro::protecao {
namespace {

namespace fs = std::filesystem;

class Protecao : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "protecao_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }

  // Key-file only: tests never reach a real keyring.
  std::shared_ptr<const Protetor> protetor(const fs::path& arquivo) {
    Opcoes o;
    o.arquivoChave = arquivo;
    o.usarChaveiro = false;
    auto p = ProtetorDoSistema(o);
    EXPECT_TRUE(p) << p.error().Mensagem();
    return p ? *p : nullptr;
  }
  fs::path chave() const { return pasta_ / "zunaro-ponto-agente" / "chave-protecao"; }
  fs::path reserva() const { return pasta_ / "zunaro-ponto-agente" / "chave-protecao-reserva"; }

  static unsigned modo(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static std::string ler(const fs::path& p) {
    auto r = arquivo::LerTudo(p);
    return r ? *r : std::string("<ausente>");
  }

  // Whether this process has a library of that name mapped.
  static bool mapeada(std::string_view nome) {
    return ler("/proc/self/maps").find(nome) != std::string::npos;
  }

  fs::path pasta_;
};

TEST_F(Protecao, IdaEVoltaComArquivoDeChave) {
  auto p = protetor(chave());
  ASSERT_TRUE(p);
  const std::vector<std::string> valores = {"1", "tok_3f9a2c7e1b", std::string("com\0nulo", 8),
                                            "PIN ção ✓", std::string(10000, 'x')};
  for (const auto& claro : valores) {
    auto a = Proteger(*p, claro);
    auto b = Proteger(*p, claro);
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error()).Mensagem();
    EXPECT_TRUE(EstaProtegido(*a)) << *a;
    if (claro.size() >= 4) {
      EXPECT_EQ(a->find(claro), std::string::npos);
    }
    EXPECT_NE(*a, *b) << "each value gets its own nonce";
    auto volta = Desproteger(*p, *a);
    ASSERT_TRUE(volta) << volta.error().Mensagem();
    EXPECT_EQ(*volta, claro);
  }
  // The key file was created on first use with owner-only access.
  EXPECT_EQ(modo(chave()), 0600u);
  EXPECT_EQ(modo(chave().parent_path()), 0700u);
  EXPECT_TRUE(ler(chave()).starts_with("zpk1 arquivo "));
}

TEST_F(Protecao, VazioEClaroPassamSemProtetorDeChave) {
  auto p = protetor(chave());
  ASSERT_TRUE(p);
  EXPECT_EQ(Proteger(*p, "").value(), "");
  EXPECT_EQ(Desproteger(*p, "").value(), "");
  EXPECT_EQ(Desproteger(*p, "token-em-claro").value(), "token-em-claro");
  EXPECT_EQ(Desproteger(*p, "zp2:abc").value(), "zp2:abc");  // not ours: a clear value
  EXPECT_EQ(Desproteger(*p, "zp1r").value(), "zp1r");
  EXPECT_TRUE(EstaProtegido("zp1r:AAAA"));
  EXPECT_FALSE(EstaProtegido("zp1"));
  EXPECT_FALSE(fs::exists(chave())) << "no key is made for nothing";
}

TEST_F(Protecao, ValorAdulteradoOuTruncadoFalha) {
  auto p = protetor(chave());
  auto selado = p->Proteger("1234");
  ASSERT_TRUE(selado);
  std::vector<std::string> ruins;
  for (std::size_t i = kPrefixo.size(); i < selado->size() - 2; ++i) {  // last chars: padding
    std::string s = *selado;
    s[i] = s[i] == 'A' ? 'B' : 'A';
    ruins.push_back(s);
  }
  ruins.push_back(selado->substr(0, selado->size() - 4));
  ruins.push_back(*selado + "AAAA");
  ruins.push_back("zp1:");
  ruins.push_back("zp1:@@@@");
  ruins.push_back("zp1:" + std::string(40, 'A'));
  for (const auto& r : ruins) {
    auto d = p->Desproteger(r);
    EXPECT_FALSE(d) << r << " -> " << (d ? *d : "");
  }
}

TEST_F(Protecao, OutraChaveNaoAbre) {
  auto a = protetor(pasta_ / "a" / "chave");
  auto b = protetor(pasta_ / "b" / "chave");
  auto selado = a->Proteger("segredo");
  ASSERT_TRUE(selado);
  auto d = b->Desproteger(*selado);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Mensagem(), "desproteger valor: o valor não confere com a chave de proteção");
}

TEST_F(Protecao, InstanciasCompartilhamOArquivoDeChave) {
  auto selado = protetor(chave())->Proteger("segredo");
  ASSERT_TRUE(selado);
  const std::string conteudo = ler(chave());
  auto d = protetor(chave())->Desproteger(*selado);  // as after a restart
  ASSERT_TRUE(d) << d.error().Mensagem();
  EXPECT_EQ(*d, "segredo");
  EXPECT_EQ(ler(chave()), conteudo);
}

TEST_F(Protecao, PrimeiroUsoConcorrenteChegaAUmaSoChave) {
  constexpr int kProcessos = 6;
  std::vector<std::shared_ptr<const Protetor>> ps;
  for (int i = 0; i < kProcessos; ++i) ps.push_back(protetor(chave()));
  std::vector<std::string> selados(kProcessos);
  std::vector<std::thread> ts;
  for (int i = 0; i < kProcessos; ++i) {
    ts.emplace_back([&, i] {
      auto r = ps[static_cast<std::size_t>(i)]->Proteger("v" + std::to_string(i));
      if (r) selados[static_cast<std::size_t>(i)] = *r;
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < kProcessos; ++i) {
    for (int j = 0; j < kProcessos; ++j) {
      auto d = ps[static_cast<std::size_t>(j)]->Desproteger(selados[static_cast<std::size_t>(i)]);
      ASSERT_TRUE(d) << i << "," << j;
      EXPECT_EQ(*d, "v" + std::to_string(i));
    }
  }
}

// A broken key file is not a keyring that will answer later: no reserve.
TEST_F(Protecao, ArquivoDeChaveInvalidoNaoEhSubstituido) {
  struct Caso {
    std::string conteudo;
    std::string erro;
  };
  const std::vector<Caso> casos = {
      {"", "arquivo inválido"},
      {"zpk1 arquivo AAAA\n", "arquivo inválido"},
      {"lixo", "arquivo inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conteudo);
    ASSERT_TRUE(arquivo::CriarPastas(chave().parent_path()));
    ASSERT_TRUE(arquivo::EscreverDuravel(chave(), c.conteudo, arquivo::Modo::Substituir));
    auto p = protetor(chave());
    auto r = p->Proteger("x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Mensagem().find(c.erro), std::string::npos) << r.error().Mensagem();
    EXPECT_EQ(ler(chave()), c.conteudo);
    EXPECT_FALSE(fs::exists(reserva()));
  }
}

// A session bus without any Secret Service: a new key falls back to the key
// file quickly, and a key recorded as living in the keyring is never replaced.
TEST_F(Protecao, BarramentoSemChaveiroUsaArquivoENuncaTrocaAChave) {
  teste::BarramentoSemChaveiro barramento(pasta_);
  if (!barramento.Pronto()) GTEST_SKIP() << "no dbus-daemon";

  Opcoes o;
  o.arquivoChave = chave();
  o.limiteChaveiro = std::chrono::milliseconds(10000);
  auto p = ProtetorDoSistema(o);
  ASSERT_TRUE(p);
  // The keyring's library comes in with the first exchange, not before.
  EXPECT_FALSE(mapeada("libsecret-1.so")) << "loaded before any exchange";
  auto inicio = std::chrono::steady_clock::now();
  auto selado = (*p)->Proteger("segredo");
  ASSERT_TRUE(selado) << selado.error().Mensagem();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(9))
      << "a missing service must be noticed, not waited out";
  EXPECT_TRUE(mapeada("libsecret-1.so")) << "the bus was asked through libsecret";
  EXPECT_TRUE(selado->starts_with(kPrefixo));
  EXPECT_TRUE(ler(chave()).starts_with("zpk1 arquivo "));
  EXPECT_FALSE(fs::exists(reserva())) << "the user's key answered: no reserve needed";
}

// The key file points at the keyring, which does not answer today (locked
// after an automatic login, or no service at all): new values are still
// protected, under the reserve key, and read back; values under the keyring's
// key stay unreadable, as errors, until it answers. Both the real bus path and
// the "keyring not used" switch reach the same state.
TEST_F(Protecao, ChaveiroInalcancavelUsaAChaveDeReserva) {
  teste::BarramentoSemChaveiro barramento(pasta_);
  if (!barramento.Pronto()) GTEST_SKIP() << "no dbus-daemon";
  const std::string ponteiro = "zpk1 chaveiro 00ff\n";

  for (bool usarChaveiro : {true, false}) {
    SCOPED_TRACE(usarChaveiro ? "no bus" : "keyring not used");
    std::error_code ec;
    fs::remove_all(chave().parent_path(), ec);
    ASSERT_TRUE(arquivo::CriarPastas(chave().parent_path()));
    ASSERT_TRUE(arquivo::EscreverDuravel(chave(), ponteiro, arquivo::Modo::Substituir));
    // A value the keyring's key once protected; any key but the reserve
    // stands in for it, since that key cannot be had today.
    auto antigo = protetor(pasta_ / "outra" / "chave")->Proteger("pin-antigo");
    ASSERT_TRUE(antigo);

    Opcoes o;
    o.arquivoChave = chave();
    o.usarChaveiro = usarChaveiro;
    o.limiteChaveiro = std::chrono::milliseconds(10000);
    auto p = ProtetorDoSistema(o);
    ASSERT_TRUE(p);
    auto selado = Proteger(**p, "1234");
    ASSERT_TRUE(selado) << selado.error().Mensagem();
    EXPECT_TRUE(selado->starts_with(kPrefixoReserva)) << *selado;
    EXPECT_TRUE(EstaProtegido(*selado));
    EXPECT_EQ(selado->find("1234"), std::string::npos);
    EXPECT_EQ(Desproteger(**p, *selado).value(), "1234");
    EXPECT_EQ(modo(reserva()), 0600u);
    EXPECT_TRUE(ler(reserva()).starts_with("zpk1 arquivo "));
    EXPECT_EQ(ler(chave()), ponteiro) << "the pointer to the keyring is kept";

    // After a restart the reserve is found again, not replaced.
    const std::string conteudoReserva = ler(reserva());
    auto depois = ProtetorDoSistema(o);
    ASSERT_TRUE(depois);
    EXPECT_EQ((*depois)->Desproteger(*selado).value(), "1234");
    auto outro = (*depois)->Proteger("5678");
    ASSERT_TRUE(outro);
    EXPECT_EQ((*depois)->Desproteger(*outro).value(), "5678");
    EXPECT_EQ(ler(reserva()), conteudoReserva);

    // Under the keyring's key: an error that says why, nothing else.
    auto d = Desproteger(**p, *antigo);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().Mensagem().find(usarChaveiro ? "chaveiro do sistema indisponível"
                                                     : "a chave está no chaveiro do sistema"),
              std::string::npos)
        << d.error().Mensagem();

    // One prefix cannot pass for the other.
    std::string trocado = std::string(kPrefixo) + selado->substr(kPrefixoReserva.size());
    EXPECT_FALSE(Desproteger(**p, trocado));
  }
}

// Values under the reserve key are read only with the reserve file; reading
// never creates one, and a damaged reserve file is never replaced.
TEST_F(Protecao, ChaveDeReservaAusenteOuInvalida) {
  ASSERT_TRUE(arquivo::CriarPastas(chave().parent_path()));
  ASSERT_TRUE(arquivo::EscreverDuravel(chave(), "zpk1 chaveiro 00ff\n", arquivo::Modo::Substituir));
  auto p = protetor(chave());
  auto selado = p->Proteger("1234");
  ASSERT_TRUE(selado) << selado.error().Mensagem();
  ASSERT_TRUE(selado->starts_with(kPrefixoReserva));

  // The reserve file is gone: the value cannot be read, and no new reserve
  // appears that would hide the loss.
  ASSERT_TRUE(arquivo::RemoverSeExistir(reserva()));
  auto semReserva = protetor(chave())->Desproteger(*selado);
  ASSERT_FALSE(semReserva);
  EXPECT_TRUE(semReserva.error().E(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(reserva()));

  ASSERT_TRUE(
      arquivo::EscreverDuravel(reserva(), "zpk1 arquivo AAAA\n", arquivo::Modo::Substituir));
  auto q = protetor(chave());
  auto r = q->Proteger("1234");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Mensagem().find("reserva: arquivo inválido"), std::string::npos)
      << r.error().Mensagem();
  EXPECT_EQ(ler(reserva()), "zpk1 arquivo AAAA\n");
}

// Several protectors (as several processes) needing the reserve at once agree
// on one key.
TEST_F(Protecao, PrimeiraReservaConcorrenteChegaAUmaSoChave) {
  ASSERT_TRUE(arquivo::CriarPastas(chave().parent_path()));
  ASSERT_TRUE(arquivo::EscreverDuravel(chave(), "zpk1 chaveiro 00ff\n", arquivo::Modo::Substituir));
  constexpr int kProcessos = 6;
  std::vector<std::shared_ptr<const Protetor>> ps;
  for (int i = 0; i < kProcessos; ++i) ps.push_back(protetor(chave()));
  std::vector<std::string> selados(kProcessos);
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < kProcessos; ++i) {
      ts.emplace_back([&, i] {
        auto r = ps[static_cast<std::size_t>(i)]->Proteger("v" + std::to_string(i));
        if (r) selados[static_cast<std::size_t>(i)] = *r;
      });
    }
  }
  for (int i = 0; i < kProcessos; ++i) {
    ASSERT_TRUE(selados[static_cast<std::size_t>(i)].starts_with(kPrefixoReserva)) << i;
    for (int j = 0; j < kProcessos; ++j) {
      auto d = ps[static_cast<std::size_t>(j)]->Desproteger(selados[static_cast<std::size_t>(i)]);
      ASSERT_TRUE(d) << i << "," << j;
      EXPECT_EQ(*d, "v" + std::to_string(i));
    }
  }
}

TEST_F(Protecao, ArquivoChavePadraoSegueXdgConfigHome) {
  const char* xdgAntes = std::getenv("XDG_CONFIG_HOME");
  const std::string xdgSalvo = xdgAntes ? xdgAntes : "";
  ::setenv("XDG_CONFIG_HOME", pasta_.c_str(), 1);
  EXPECT_EQ(ArquivoChavePadrao().value(), chave());
  ::setenv("XDG_CONFIG_HOME", "relativo/nao/vale", 1);
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(ArquivoChavePadrao().value(),
              fs::path(home) / ".config" / "zunaro-ponto-agente" / "chave-protecao");
  }
  if (xdgAntes) {
    ::setenv("XDG_CONFIG_HOME", xdgSalvo.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(ProtetorFalso, ReversivelDeterministicoEFalhaSobComando) {
  auto falso = std::make_shared<apoio::ProtetorFalso>();
  EXPECT_EQ(Proteger(*falso, "ab").value(), "zp1:6261");
  EXPECT_EQ(apoio::ProtetorFalso::Forma("ab"), "zp1:6261");
  EXPECT_EQ(Desproteger(*falso, "zp1:6261").value(), "ab");
  EXPECT_EQ(Proteger(*falso, "").value(), "");
  EXPECT_FALSE(Desproteger(*falso, "zp1:6"));
  falso->Falhar(true);
  EXPECT_EQ(Proteger(*falso, "ab").error().Mensagem(), "protetor falso: falha simulada");
  EXPECT_FALSE(Desproteger(*falso, "zp1:6261"));
  falso->Falhar(false);
  EXPECT_TRUE(Proteger(*falso, "ab"));
}

}  // namespace
}  // namespace zunaro::protecao
