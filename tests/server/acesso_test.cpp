// The settings listener's guard decides with the request alone and one
// question to the platform (who owns the other end); here the platform is a
// stand-in, so every branch of the decision can be walked.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/acesso.hpp"

namespace zunaro::server {
namespace {

TEST(Acesso, DecideComHostOrigemSiteEDonoDaOutraPonta) {
  enum class Dono { Mesmo, Outro, Desconhecido };
  struct Caso {
    const char* nome;
    const char* metodo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    Dono dono;
    int status;
    bool perguntaAoSistema;
  } casos[] = {
      {"o próprio usuário", "GET", {{"Host", "127.0.0.1:47201"}}, Dono::Mesmo, 200, true},
      {"localhost sem caixa", "GET", {{"Host", "LocalHost:47201"}}, Dono::Mesmo, 200, true},
      {"outro usuário", "GET", {{"Host", "127.0.0.1:47201"}}, Dono::Outro, 403, true},
      {"dono não encontrado", "GET", {{"Host", "127.0.0.1:47201"}}, Dono::Desconhecido, 403, true},
      {"sem Host", "GET", {}, Dono::Mesmo, 403, false},
      {"nome estranho", "GET", {{"Host", "evil.example:47201"}}, Dono::Mesmo, 403, false},
      {"outra porta", "GET", {{"Host", "127.0.0.1:1"}}, Dono::Mesmo, 403, false},
      {"POST de outra origem",
       "POST",
       {{"Host", "127.0.0.1:47201"}, {"Origin", "https://evil.example"}},
       Dono::Mesmo,
       403,
       false},
      {"POST da própria origem",
       "POST",
       {{"Host", "127.0.0.1:47201"}, {"Origin", "http://localhost:47201"}},
       Dono::Mesmo,
       200,
       true},
      {"POST entre sites",
       "POST",
       {{"Host", "127.0.0.1:47201"}, {"Sec-Fetch-Site", "Cross-Site"}},
       Dono::Mesmo,
       403,
       false},
      {"GET entre sites",
       "GET",
       {{"Host", "127.0.0.1:47201"},
        {"Sec-Fetch-Site", "cross-site"},
        {"Origin", "https://x.example"}},
       Dono::Mesmo,
       200,
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::pair<std::string, std::string>> perguntas;
    auto dono = [&](std::string_view local, std::string_view remoto) -> Resultado<bool> {
      perguntas.emplace_back(local, remoto);
      if (c.dono == Dono::Desconhecido) return Falha("conexão não encontrada");
      return c.dono == Dono::Mesmo;
    };
    bool rodou = false;
    auto h = protegerConfig([] { return std::uint16_t{47201}; },
                            [&rodou](Resposta& w, const Requisicao&) {
                              rodou = true;
                              w.status = 200;
                            },
                            dono);
    Requisicao r;
    r.metodo = c.metodo;
    r.enderecoLocal = "127.0.0.1:47201";
    r.enderecoRemoto = "127.0.0.1:40000";
    for (const auto& [n, v] : c.cabecalhos) r.cabecalhos.Adicionar(n, v);
    Resposta w;
    h(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(rodou, c.status == 200);
    if (c.status == 403) {
      EXPECT_EQ(w.corpo, "acesso negado\n");
    }
    ASSERT_EQ(perguntas.size(), c.perguntaAoSistema ? 1u : 0u);
    if (c.perguntaAoSistema) {
      EXPECT_EQ(perguntas[0].first, "127.0.0.1:47201");
      EXPECT_EQ(perguntas[0].second, "127.0.0.1:40000");
    }
  }
  // With nobody to ask, nobody passes.
  bool rodou = false;
  auto h = protegerConfig([] { return std::uint16_t{47201}; },
                          [&rodou](Resposta&, const Requisicao&) { rodou = true; }, {});
  Requisicao r;
  r.metodo = "GET";
  r.cabecalhos.Adicionar("Host", "127.0.0.1:47201");
  Resposta w;
  h(w, r);
  EXPECT_EQ(w.status, 403);
  EXPECT_FALSE(rodou);
}

}  // namespace
}  // namespace zunaro::server
