/*
 * Follows one failure as it is wrapped on its way up, from an ENOENT in abrir to the phrase
 * carregar adds, and checks the text, cause and code that callers then see.
 */
#include "erro/erro.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zunaro {
namespace {

Resultado<int> abrir() {
  return Falha(Erro::DoErrno(ENOENT, "abrir config.json"));
}

Resultado<int> carregar() {
  auto r = abrir();
  if (!r) return Falha(Envolver("ler configuração", r.error()));
  return *r;
}

TEST(Erro, EnvolverFormaFraseDoisPontosCausaEMantemACausa) {
  auto r = carregar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "ler configuração: abrir config.json: No such file or directory");
  ASSERT_NE(r.error().Causa(), nullptr);
  EXPECT_EQ(r.error().Causa()->Mensagem(), "abrir config.json: No such file or directory");
  // Envolver was given only a phrase and the inner error, so the ENOENT must still be recognisable
  // through the wrapper.
  EXPECT_TRUE(r.error().E(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(r.error().E(std::errc::permission_denied));
}

TEST(Erro, FormataComoAMensagem) {
  auto r = carregar();
  // Formatting must print the whole chain, not just the outermost phrase.
  EXPECT_EQ(fmt::format("falha: {}", r.error()),
            "falha: ler configuração: abrir config.json: No such file or directory");
}

TEST(Erro, ErroProprioNaoTemCodigoNemCausa) {
  Erro e("tempo esgotado esperando o dedo no leitor");
  EXPECT_EQ(e.Mensagem(), "tempo esgotado esperando o dedo no leitor");
  EXPECT_EQ(e.Causa(), nullptr);
  EXPECT_FALSE(e.Codigo());
  EXPECT_FALSE(e.E(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace zunaro
