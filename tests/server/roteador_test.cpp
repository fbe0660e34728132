// Routing, the request log line and target splitting: the parts of the frame
// that need no socket.

#include <gtest/gtest.h>

#include <chrono>

#include "server/log_requisicoes.hpp"
#include "server/transporte/roteador.hpp"

namespace zunaro::server {
namespace {

using namespace std::chrono_literals;

// The body names the route that ran, so a test can tell which pattern matched. The name is
// captured by value because the handler outlives this call.
Handler marca(std::string nome) {
  return [nome](Resposta& w, const Requisicao&) {
    w.status = 200;
    w.corpo = nome;
  };
}

// Calls the router directly with a path that is taken as already decoded; no target parsing or
// transport is involved.
Resposta servir(const Roteador& rt, std::string metodo, std::string caminho) {
  Requisicao r;
  r.metodo = std::move(metodo);
  r.caminho = std::move(caminho);
  Resposta w;
  rt.Servir(w, r);
  return w;
}

// Method and path are both matched by exact case: "get" on /status is a 405 whose Allow still
// lists GET, and /Status is not /status. A GET route also answers HEAD and adds it to Allow. The
// router leaves the handler's body in place for HEAD.
TEST(Roteador, CasaPadroesEResponde404e405ComoOsRoteadoresPadrao) {
  Roteador api;
  api.Registrar("GET /status", marca("status"));
  api.Registrar("POST /marcar", marca("marcar"));
  // The pattern "/" covers every path below it, so no path on this router is a 404: GET /nada
  // finds a path that takes only OPTIONS and gets 405.
  api.Registrar("OPTIONS /", marca("preflight"));
  Roteador cfg;
  // {$} limits the pattern to "/" itself, which is why GET /outra on this router is a 404 instead
  // of reaching the page.
  cfg.Registrar("GET /{$}", marca("pagina"));
  cfg.Registrar("POST /config", marca("salvar"));

  // A null allow means the header must be absent, not merely empty.
  struct Caso {
    const Roteador* rt;
    const char* metodo;
    const char* caminho;
    int status;
    const char* corpo;
    const char* allow;
  } casos[] = {
      {&api, "GET", "/status", 200, "status", nullptr},
      {&api, "HEAD", "/status", 200, "status", nullptr},
      {&api, "OPTIONS", "/status", 200, "preflight", nullptr},
      {&api, "OPTIONS", "/qualquer/coisa", 200, "preflight", nullptr},
      {&api, "GET", "/", 405, "Method Not Allowed\n", "OPTIONS"},
      {&api, "GET", "/nada", 405, "Method Not Allowed\n", "OPTIONS"},
      {&api, "PUT", "/status", 405, "Method Not Allowed\n", "GET, HEAD, OPTIONS"},
      {&api, "GET", "/marcar", 405, "Method Not Allowed\n", "OPTIONS, POST"},
      {&api, "get", "/status", 405, "Method Not Allowed\n", "GET, HEAD, OPTIONS"},
      {&api, "GET", "/Status", 405, "Method Not Allowed\n", "OPTIONS"},
      {&cfg, "GET", "/", 200, "pagina", nullptr},
      {&cfg, "HEAD", "/", 200, "pagina", nullptr},
      {&cfg, "POST", "/", 405, "Method Not Allowed\n", "GET, HEAD"},
      {&cfg, "GET", "/config", 405, "Method Not Allowed\n", "POST"},
      {&cfg, "GET", "/outra", 404, "404 page not found\n", nullptr},
      {&cfg, "GET", "/config/", 404, "404 page not found\n", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho);
    Resposta w = servir(*c.rt, c.metodo, c.caminho);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.corpo, c.corpo);
    EXPECT_EQ(w.cabecalhos.Obter("Allow"),
              c.allow ? std::optional<std::string_view>(c.allow) : std::nullopt);
    // The test handlers answer 200, so an error status here comes from the router itself, and both
    // headers are its own.
    if (c.status >= 400) {
      EXPECT_EQ(w.cabecalhos.Obter("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.cabecalhos.Obter("X-Content-Type-Options"), "nosniff");
    }
  }
}

// What may be answered on the I/O thread: routes registered as immediate
// while their condition holds, and the router's own 404 and 405; never an
// ordinary route.
TEST(Roteador, ImediatosSoRotasQueNaoEsperamEAsRespostasDoProprioRoteador) {
  // The condition below holds a reference to this variable, so it is declared before the router
  // that keeps the condition.
  bool pronto = false;
  Roteador api;
  api.RegistrarImediato("GET /status", marca("status"), [&] { return pronto; });
  api.Registrar("POST /marcar", marca("marcar"));
  // Registered without a condition, so it is immediate even in the row where pronto is false.
  api.RegistrarImediato("OPTIONS /", marca("preflight"));
  Roteador cfg;
  cfg.Registrar("GET /{$}", marca("pagina"));

  // GET / on the first router is immediate because it ends in the router's own 405, while GET / on
  // the second reaches an ordinary route and is not. HEAD follows the condition of its GET route.
  struct Caso {
    const Roteador* rt;
    const char* metodo;
    const char* caminho;
    bool pronto;
    bool imediato;
  } casos[] = {
      {&api, "GET", "/status", true, true},      {&api, "HEAD", "/status", true, true},
      {&api, "GET", "/status", false, false},    {&api, "POST", "/marcar", true, false},
      {&api, "OPTIONS", "/marcar", false, true}, {&api, "GET", "/", false, true},
      {&api, "PUT", "/status", false, true},     {&cfg, "GET", "/", true, false},
      {&cfg, "GET", "/outra", true, true},       {&cfg, "POST", "/", true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho + (c.pronto ? " pronto" : ""));
    // Set before asking, since the condition is evaluated when Imediato is called and not when the
    // route is registered.
    pronto = c.pronto;
    Requisicao r;
    r.metodo = c.metodo;
    r.caminho = c.caminho;
    EXPECT_EQ(c.rt->Imediato(r), c.imediato);
  }
  // An immediate route serves like any other.
  pronto = true;
  EXPECT_EQ(servir(api, "GET", "/status").corpo, "status");
}

// Halves round up: 1400us gives 1ms and 1500us gives 2ms, while 400us falls to 0s. From a second
// on, the text uses larger units and a decimal fraction, so 62500ms reads 1m2.5s.
TEST(Roteador, LinhaDeLogArredondaAoMilissegundo) {
  struct Caso {
    std::chrono::nanoseconds d;
    const char* texto;
  } casos[] = {
      {0ns, "GET /status -> 0s"},      {400us, "GET /status -> 0s"},
      {1400us, "GET /status -> 1ms"},  {1500us, "GET /status -> 2ms"},
      {1500ms, "GET /status -> 1.5s"}, {62500ms, "GET /status -> 1m2.5s"},
  };
  for (const auto& c : casos) EXPECT_EQ(linhaDeLog("GET", "/status", c.d), c.texto);
}

// Only the path is decoded: %2F becomes a slash in it, while %20 in the query stays as sent. An
// absolute target loses its scheme and host, with the scheme in either case, and gives "/" when no
// path follows. A cut or non-hexadecimal escape is refused, and so is a target with neither a
// leading slash nor a scheme.
TEST(Roteador, DivideAlvoEmCaminhoDecodificadoEConsulta) {
  struct Caso {
    const char* alvo;
    bool ok;
    const char* caminho;
    const char* consulta;
  } casos[] = {
      {"/status", true, "/status", ""},   {"/status?x=1&y=%20", true, "/status", "x=1&y=%20"},
      {"/a%20b%2Fc", true, "/a b/c", ""}, {"http://127.0.0.1:47200/status?q", true, "/status", "q"},
      {"HTTP://host", true, "/", ""},     {"/ruim%2", false, "", ""},
      {"/ruim%zz", false, "", ""},        {"status", false, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    std::string caminho, consulta;
    ASSERT_EQ(dividirAlvo(c.alvo, caminho, consulta), c.ok);
    // For a refused target only the result counts; what the two output strings hold is not
    // checked.
    if (!c.ok) continue;
    EXPECT_EQ(caminho, c.caminho);
    EXPECT_EQ(consulta, c.consulta);
  }
}

}  // namespace
}  // namespace zunaro::server
