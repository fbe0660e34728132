// Secrets at rest, the contract both platforms keep: one test body run
// against the key-file protector on Linux and DPAPI on Windows (fabrica.hpp).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "protecao/fabrica.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::protecao {
namespace {

// GoogleTest builds a new fixture for each test, so no test sees a fabrica_ used by another.
class ProtecaoContrato : public ::testing::Test {
 protected:
  teste::Fabrica fabrica_;
};

TEST_F(ProtecaoContrato, IdaEVoltaComOPrefixoDaPlataforma) {
  auto p = fabrica_.Com();
  ASSERT_TRUE(p);
  // The explicit length 8 keeps the embedded null (3 + 1 + 4 characters); without it the string
  // would end at "com".
  const std::vector<std::string> valores = {"1", "tok_3f9a2c7e1b", std::string("com\0nulo", 8),
                                            "PIN ção ✓", std::string(10000, 'x')};
  for (const auto& claro : valores) {
    SCOPED_TRACE(claro.substr(0, 20));
    auto a = p->Proteger(claro);
    // The same value is sealed twice so that the two results can be compared below.
    auto b = p->Proteger(claro);
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error()).Mensagem();
    EXPECT_TRUE(a->starts_with(teste::Fabrica::Prefixo())) << *a;
    EXPECT_TRUE(EstaProtegido(*a)) << *a;
    // A value as short as "1" could turn up in the sealed text by chance, so the search is left to
    // longer ones.
    if (claro.size() >= 4) {
      EXPECT_EQ(a->find(claro), std::string::npos);
    }
    EXPECT_NE(*a, *b) << "each value is sealed afresh";
    auto volta = p->Desproteger(*a);
    ASSERT_TRUE(volta) << volta.error().Mensagem();
    EXPECT_EQ(*volta, claro);
  }
}

TEST_F(ProtecaoContrato, VazioEClaroPassamPelasFuncoesDoValorGuardado) {
  auto p = fabrica_.Com();
  ASSERT_TRUE(p);
  // These are the free functions, which take the protector as an argument and let empty and clear
  // values through unchanged.
  EXPECT_EQ(Proteger(*p, "").value(), "");
  EXPECT_EQ(Desproteger(*p, "").value(), "");
  EXPECT_EQ(Desproteger(*p, "token-em-claro").value(), "token-em-claro");
  EXPECT_EQ(Desproteger(*p, "zp2:abc").value(), "zp2:abc");  // no prefix of ours: a clear value
  for (std::string_view prefixo : {"zp1:", "zp1r:", "zpw1:"}) {
    EXPECT_TRUE(EstaProtegido(std::string(prefixo) + "AAAA")) << prefixo;
    // Dropping the final colon, "zp1:" to "zp1", is enough for the value to stop counting as
    // protected.
    EXPECT_FALSE(EstaProtegido(prefixo.substr(0, prefixo.size() - 1))) << prefixo;
  }
  auto protegido = Proteger(*p, "segredo");
  ASSERT_TRUE(protegido) << protegido.error().Mensagem();
  EXPECT_EQ(Desproteger(*p, *protegido).value(), "segredo");
}

// A value that cannot be opened is never handed back as a different secret,
// nor taken for a clear value.
TEST_F(ProtecaoContrato, ValorAdulteradoTruncadoOuLixoFalha) {
  auto p = fabrica_.Com();
  ASSERT_TRUE(p);
  auto selado = p->Proteger("1234");
  ASSERT_TRUE(selado);
  const std::string prefixo(teste::Fabrica::Prefixo());
  std::vector<std::string> adulterados;
  // Changes one character per copy, from just after the prefix up to the last two, which stay as
  // they are.
  for (std::size_t i = prefixo.size(); i + 2 < selado->size(); ++i) {  // last chars: padding
    std::string s = *selado;
    // The replacement always differs from the original: 'A' becomes 'B' and anything else becomes
    // 'A'.
    s[i] = s[i] == 'A' ? 'B' : 'A';
    adulterados.push_back(s);
  }
  int recusados = 0;
  for (const auto& r : adulterados) {
    auto d = p->Desproteger(r);
    // Opening is accepted only if it still gives "1234"; the message reads *d only on failure,
    // when d does hold a value.
    EXPECT_TRUE(!d || *d == "1234") << r << " -> " << *d;
    if (!d) ++recusados;
  }
  // A format may carry bytes that do not take part in the seal (DPAPI's
  // header and description); Linux's own test holds its format to all.
  EXPECT_GT(recusados, 0);

  // Unlike the single-character changes, each of these must be refused outright: a cut or added
  // group of four characters, a bare prefix, and bodies that are not a sealed value.
  const std::vector<std::string> lixo = {
      selado->substr(0, selado->size() - 4), *selado + "AAAA",         prefixo, prefixo + "@@@@",
      prefixo + std::string(40, 'A'),        prefixo + "não é base64",
  };
  for (const auto& r : lixo) {
    auto d = p->Desproteger(r);
    EXPECT_FALSE(d) << r << " -> " << *d;
  }
}

TEST_F(ProtecaoContrato, OutraChaveNaoAbre) {
  auto a = fabrica_.Com(0);
  auto b = fabrica_.Com(1);
  ASSERT_TRUE(a && b);
  auto selado = a->Proteger("segredo");
  ASSERT_TRUE(selado);
  // The second protector must refuse the value, and the first must still open it afterwards.
  EXPECT_FALSE(b->Desproteger(*selado));
  EXPECT_EQ(a->Desproteger(*selado).value(), "segredo");
}

TEST_F(ProtecaoContrato, ValorDeOutraPlataformaEProtegidoMasNaoAbre) {
  const std::string_view alheio = teste::Fabrica::DeOutraPlataforma();
  EXPECT_TRUE(EstaProtegido(alheio));
  auto p = fabrica_.Com();
  ASSERT_TRUE(p);
  // Goes through the free function, where an unrecognised prefix would return the text unchanged;
  // a recognised one must end in an error instead.
  auto d = Desproteger(*p, alheio);
  EXPECT_FALSE(d) << "nunca tomado por um valor em claro: " << *d;
}

TEST_F(ProtecaoContrato, UsoConcorrente) {
  auto p = fabrica_.Com();
  ASSERT_TRUE(p);
  std::vector<std::thread> ts;
  // One slot per thread, so the counts need no lock; they are read only after every join.
  std::vector<int> erros(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each text is unique, such as "pin 3.7", so a result mixed up between threads sharing p
        // would show as a mismatch.
        const std::string claro = "pin " + std::to_string(t) + "." + std::to_string(i);
        auto s = p->Proteger(claro);
        // A failed seal is turned into a failed result, so the next line counts both kinds of
        // failure.
        auto v = s ? p->Desproteger(*s) : Resultado<std::string>(Falha("não protegeu"));
        if (!v || *v != claro) ++erros[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(erros, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace zunaro::protecao
