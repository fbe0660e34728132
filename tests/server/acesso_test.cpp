// The settings listener's guard decides with the request alone and one
// question to the platform (who owns the other end); here the platform is a
// stand-in, so every branch of the decision can be walked.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "erro/ascii.hpp"
#include "server/acesso.hpp"

namespace zunaro::server {
namespace {

// Each table row sends one request through a newly built guard, then checks the status, whether
// the inner handler ran, the headers and the questions put to the owner callback. The last block
// repeats a request without that callback.
TEST(Acesso, DecideComHostOrigemSiteEDonoDaOutraPonta) {
  enum class Dono { Mesmo, Outro, Desconhecido };
  struct Caso {
    const char* nome;
    const char* metodo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    Dono dono;
    int status;
    // Whether the guard should reach the owner callback. Rows refused for Host, Origin or
    // Sec-Fetch-Site expect false although their owner is Mesmo, which pins the order: headers are
    // judged first, and the system is asked only about requests that passed them.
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
       403,
       false},
      {"GET de outra porta do mesmo endereço",
       "GET",
       {{"Host", "127.0.0.1:47201"}, {"Sec-Fetch-Site", "same-site"}},
       Dono::Mesmo,
       403,
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Declared inside the loop so that the count checked below belongs to this row's request
    // alone.
    std::vector<std::pair<std::string, std::string>> perguntas;
    auto dono = [&](std::string_view local, std::string_view remoto) -> Resultado<bool> {
      perguntas.emplace_back(local, remoto);
      // Not finding the owner is an error, unlike a found but different owner, which is a false
      // value. The table expects 403 for both.
      if (c.dono == Dono::Desconhecido) return Falha("conexão não encontrada");
      return c.dono == Dono::Mesmo;
    };
    // Tracked apart from the status, because a guard that ran the handler and then overwrote its
    // 200 with 403 would still look right from outside.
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
    // Checked outside the 403 branch: refusals must carry both headers just as accepted answers
    // do.
    EXPECT_EQ(w.cabecalhos.Obter("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.cabecalhos.Obter("Content-Security-Policy"), kPoliticaPadrao);
    // ASSERT rather than EXPECT, since perguntas[0] is read next and would be out of range on an
    // empty vector.
    ASSERT_EQ(perguntas.size(), c.perguntaAoSistema ? 1u : 0u);
    if (c.perguntaAoSistema) {
      // Local end first, remote end second. The two ports differ, so swapped arguments would fail
      // here.
      EXPECT_EQ(perguntas[0].first, "127.0.0.1:47201");
      EXPECT_EQ(perguntas[0].second, "127.0.0.1:40000");
    }
  }
  // With nobody to ask, nobody passes.
  bool rodou = false;
  // The empty last argument stands where the owner callback goes. The Host sent below is one the
  // table accepts, so it gives no reason for the refusal.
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

// A browser marks every request with where it comes from; only the user's
// own navigation ("none") and the pages' own requests ("same-origin") may
// reach a handler, whatever the method. Tools send no such header and pass.
TEST(Acesso, SecFetchSiteDeOutroSiteRecusaTodoMetodo) {
  // nullopt sends no header at all, and the mixed-case spellings check that case does not matter.
  // Half of the eight entries pass and half are refused, for each of the six methods.
  const std::optional<std::string> sites[] = {std::nullopt,  "none",      "same-origin",
                                              "Same-Origin", "same-site", "cross-site",
                                              "SAME-SITE",   "Cross-Site"};
  for (const char* metodo : {"GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE"}) {
    for (const auto& site : sites) {
      SCOPED_TRACE(std::string(metodo) + " " + site.value_or("(ausente)"));
      // The leading test of site keeps an absent header from being dereferenced and counts it as
      // allowed.
      const bool deFora = site && (ascii::IguaisSemCaixa(*site, "same-site") ||
                                   ascii::IguaisSemCaixa(*site, "cross-site"));
      bool rodou = false;
      // The owner callback says yes to everyone, leaving Sec-Fetch-Site as the only thing that
      // varies the outcome for a method.
      auto h = protegerConfig([] { return std::uint16_t{47201}; },
                              [&rodou](Resposta& w, const Requisicao&) {
                                rodou = true;
                                w.status = 204;
                              },
                              [](auto, auto) -> Resultado<bool> { return true; });
      Requisicao r;
      r.metodo = metodo;
      r.cabecalhos.Adicionar("Host", "127.0.0.1:47201");
      if (site) r.cabecalhos.Adicionar("Sec-Fetch-Site", *site);
      Resposta w;
      h(w, r);
      EXPECT_EQ(rodou, !deFora);
      EXPECT_EQ(w.status, deFora ? 403 : 204);
      EXPECT_EQ(w.cabecalhos.Obter("X-Frame-Options"), "DENY");
    }
  }
}

// A page's own policy is kept; every other answer gets the strict one, and
// framing is forbidden on all of them.
TEST(Acesso, CabecalhosDeProtecaoMantemAPoliticaDaPagina) {
  const std::string propria = "default-src 'none'; frame-ancestors 'none'; style-src 'self'";
  for (bool comPolitica : {false, true}) {
    SCOPED_TRACE(comPolitica);
    auto h = protegerConfig([] { return std::uint16_t{47201}; },
                            [&](Resposta& w, const Requisicao&) {
                              // The handler asks for a looser framing rule on purpose. DENY is
                              // expected afterwards, so the guard's value must win here, while for
                              // the policy the handler's value must win.
                              w.cabecalhos.Definir("X-Frame-Options", "SAMEORIGIN");
                              if (comPolitica)
                                w.cabecalhos.Definir("Content-Security-Policy", propria);
                            },
                            [](auto, auto) -> Resultado<bool> { return true; });
    Requisicao r;
    r.metodo = "GET";
    r.cabecalhos.Adicionar("Host", "127.0.0.1:47201");
    Resposta w;
    h(w, r);
    EXPECT_EQ(w.cabecalhos.Obter("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.cabecalhos.Obter("Content-Security-Policy"),
              comPolitica ? propria : std::string(kPoliticaPadrao));
    // Counts entries over the whole header list, so a default policy added beside the page's own
    // gives 2 and fails. The name comparison is exact, including case.
    int politicas = 0;
    for (const auto& [nome, valor] : w.cabecalhos.Todos())
      politicas += nome == "Content-Security-Policy";
    EXPECT_EQ(politicas, 1);
  }
}

}  // namespace
}  // namespace zunaro::server
