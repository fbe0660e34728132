// The settings page, its save handler, the reader test page and the reader
// endpoints, called directly with an agent of the test's own: the
// configuration store and the queue are the real ones over a temporary data
// directory; the reader library is a fake (the real one is tested in
// tests/leitores).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/agente_de_teste.hpp"
#include "apoio/ambiente.hpp"
#include "config/config.hpp"
#include "config/padroes.hpp"
#include "fila/fila.hpp"
#include "identificacao/registro/registro.hpp"
#include "json/json.hpp"
#include "leitores/leitores.hpp"
#include "logger/logger.hpp"
#include "server/handlers_paginas.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Calls the page handlers directly, with no listener, routing or guard in between. Each test gets
// a new fixture, and so a data folder and an agent of its own; the cases of one table share them
// and must reset whatever they check.
class Paginas : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the agent's folder would be the relative path "dados", under whatever
    // directory the test runs in, so the test stops here.
    ASSERT_FALSE(pasta_.Caminho().empty());
    // Definir and the tests dereference Atual(), so the load has to come first.
    ASSERT_TRUE(agente_.config.Carregar());
  }

  // Copies the current record and changes three fields, so the others keep their values. A failed
  // ASSERT in here returns from this helper only; the calling test goes on with the configuration
  // it had.
  void Definir(const std::string& backend, const std::string& token, bool iniciar) {
    config::Config c = *agente_.config.Atual();
    c.BackendURL = backend;
    c.TerminalToken = token;
    c.IniciarComWindows = iniciar;
    ASSERT_TRUE(agente_.config.Salvar(c));
  }

  // Each call starts from a new Resposta, so no status, header or body of an earlier call can
  // satisfy a later check. Leaving out the request passes an empty one, which is enough for the
  // settings page.
  Resposta chamar(void (*h)(const agente::Partes&, Resposta&, const Requisicao&),
                  Requisicao r = {}) {
    Resposta w;
    h(agente_.partes, w, r);
    return w;
  }

  // Declared before the agent, whose initializer uses its path. Members are destroyed in reverse
  // order, so the agent is gone before the folder object is.
  apoio::PastaTemporaria pasta_{"zunaro-paginas-"};
  apoio::AgenteDeTeste agente_{pasta_.Caminho() / "dados"};
};

// An agent with the reader library `bib` and, when asked, the vendors'
// adapters.
struct AgenteComLeitores {
  // Without `adapters` the agent gets an empty provider, and the diagnosis then lists no adapter
  // at all. The library is shared: a test keeps its own pointer and changes the fake's answers
  // between calls.
  explicit AgenteComLeitores(std::shared_ptr<leitores::Biblioteca> bib,
                             identificacao::Provedor adapters = {})
      : agente(pasta.Caminho() / "dados",
               {nullptr, std::nullopt, std::move(adapters), std::move(bib)}) {}
  // Must stay above `agente`, which is built from this path and has to be destroyed first.
  apoio::PastaTemporaria pasta{"zunaro-paginas-"};
  apoio::AgenteDeTeste agente;
};

// ---- settings page ----

TEST_F(Paginas, PaginaMostraOsValoresEscapadosEAContagem) {
  // The first four fields are what is stored and queued; the last three are pieces of HTML the
  // page must then contain, already escaped.
  struct Caso {
    std::string backend, token;
    bool iniciar;
    int pendentes;
    std::string valorBackend, valorToken, checkbox;
  };
  // The first case holds characters that could end an attribute or open a tag: the quote in
  // to'k"en must come out as &#34; and the apostrophe as &#39;. The second shows empty values and
  // an unchecked box, the third that outer spaces and non-ASCII text are neither trimmed nor
  // changed.
  const std::vector<Caso> casos = {
      {"https://x.example/?a=1&b=\"2\"<i>", "to'k\"en<script>", true, 2,
       "value=\"https://x.example/?a=1&amp;b=&#34;2&#34;&lt;i&gt;\"",
       "value=\"to&#39;k&#34;en&lt;script&gt;\"",
       "name=\"iniciar_com_windows\" checked> Iniciar com a sessão</label>"},
      {"", "", false, 0, "name=\"backend_url\" value=\"\"", "name=\"terminal_token\" value=\"\"",
       "name=\"iniciar_com_windows\" > Iniciar com a sessão</label>"},
      {"  https://espacos.example  ", "ç ã → ✓", true, 1, "value=\"  https://espacos.example  \"",
       "value=\"ç ã → ✓\"", "checked>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.backend);
    Definir(c.backend, c.token, c.iniciar);
    auto dir = agente_.Fila();
    ASSERT_TRUE(dir);
    // The cases share one queue folder. Without this the two records of the first case would still
    // be there in the third, which expects a count of one.
    for (auto& e : fs::directory_iterator(*dir)) fs::remove(e.path());
    for (int i = 0; i < c.pendentes; ++i) {
      // The same arguments each time: two equal records still have to count as two.
      ASSERT_TRUE(fila::Enfileirar(*dir, *agente_.protetor, "123", "9999", tempo::Agora()));
    }
    // Files written and removed here, beside the queue's own calls, reach
    // the count through the folder watch: soon, not at once.
    const std::string badge = "<p class=\"badge\">Versão 1.0.0 · " + std::to_string(c.pendentes) +
                              " marcação(ões) pendente(s) de sincronização</p>";
    auto w = chamar(handlerPaginaConfig);
    // Asks for the page again every 20 ms until the count is right or 10 seconds have passed. On a
    // timeout the last answer goes on to the checks below, so the failure shows the page that was
    // served.
    for (auto fim = std::chrono::steady_clock::now() + 10s;
         w.corpo.find(badge) == std::string::npos && std::chrono::steady_clock::now() < fim;) {
      std::this_thread::sleep_for(20ms);
      w = chamar(handlerPaginaConfig);
    }
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.cabecalhos.Obter("Content-Type"), "text/html; charset=utf-8");
    const std::string& p = w.corpo;
    EXPECT_THAT(p, HasSubstr(badge));
    EXPECT_THAT(p, HasSubstr(c.valorBackend));
    EXPECT_THAT(p, HasSubstr(c.valorToken));
    EXPECT_THAT(p, HasSubstr(c.checkbox));
    // The placeholder is the default address, present even when a value is stored.
    EXPECT_THAT(p, HasSubstr("placeholder=\"" + std::string(config::padroes::kBackendURL) + "\""));
    // The structure survives whatever the values hold.
    auto conta = [&](const std::string& s) {
      std::size_t n = 0;
      // Moves on one character after each match and stops at npos, so a text that does not occur
      // gives 0.
      for (auto i = p.find(s); i != std::string::npos; i = p.find(s, i + 1)) ++n;
      return n;
    };
    // The address, the token and the checkbox. The first case stores a token with <script> in it,
    // so an unescaped value would raise the script count from 0 to 1.
    EXPECT_EQ(conta("<input"), 3u);
    EXPECT_EQ(conta("<script"), 0u);
    EXPECT_EQ(conta("</form>"), 1u);
    // The policy worked out once allows exactly this page's style, whatever
    // the values put into it.
    EXPECT_EQ(w.cabecalhos.Obter("Content-Security-Policy"),
              politicaDaPagina(p, "form-action 'self'"));
  }
}

// A queue that cannot be opened must not take the settings page down with it: the answer is still
// 200, with the stored values and a count of zero.
TEST_F(Paginas, PaginaComFilaInacessivelMostraZero) {
  Definir("https://b.example", "tok", true);
  auto dir = agente_.Fila();
  ASSERT_TRUE(dir);
  // One record goes in first, so that the zero expected below cannot come from a queue that was
  // empty all along.
  ASSERT_TRUE(fila::Enfileirar(*dir, *agente_.protetor, "1", "2", tempo::Agora()));
  // The queue folder is now a plain file: the queue cannot be had.
  fs::remove_all(*dir);
  // The temporary stream is closed at the end of this statement, leaving a file where the folder
  // was. The next line makes sure that this really makes the queue fail.
  std::ofstream(*dir) << "x";
  ASSERT_FALSE(agente_.Fila());
  auto w = chamar(handlerPaginaConfig);
  EXPECT_EQ(w.status, 200);
  EXPECT_THAT(w.corpo, HasSubstr("Versão 1.0.0 · 0 marcação(ões)"));
  EXPECT_THAT(w.corpo, HasSubstr("value=\"https://b.example\""));
}

// The unchecked text is empty, which is why the page holds a space before the closing bracket in
// that state. Each special character appears once in the second input, so each replacement is
// checked, and none is escaped twice.
TEST(CheckedSe, TextoDoAtributo) {
  EXPECT_EQ(checkedSe(true), "checked");
  EXPECT_EQ(checkedSe(false), "");
  EXPECT_EQ(escaparAtributo("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
}

TEST(LiteralJS, ValoresHostisNaoSaemDoScriptEVoltamIguais) {
  // The string with the NUL is built with its length, 8, because a plain literal would end at the
  // NUL and lose the control characters after it: n, u, l, o, NUL, e, 0x01, 0x1f.
  const std::string casos[] = {
      "</script><script>alert(1)</script>",
      "<!-- <script>",
      "a\"b\\c'd`e${x}",
      "linha\nquebra\rretorno\ttab",
      "sep\xE2\x80\xA8linha\xE2\x80\xA9par\xC2\x85nel",
      std::string("nulo\0e\x01\x1f", 8),
      "&amp; &lt; ]]>",
      "João — ação ✓ 😀",
  };
  for (const auto& v : casos) {
    const std::string lit = literalJS(v);
    ASSERT_GE(lit.size(), 2u);
    EXPECT_EQ(lit.front(), '"');
    EXPECT_EQ(lit.back(), '"');
    // The first three could end the script element or start markup in the HTML around it. The
    // others are line breaks, which would cut a string literal in two; the last two are U+2028 and
    // U+2029, line terminators in older JavaScript.
    for (std::string_view proibido : {"<", ">", "&", "\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      EXPECT_EQ(lit.find(proibido), std::string::npos) << lit;
    }
    // The cast matters where char is signed: the bytes of accented letters would otherwise be
    // negative and fail the comparison.
    for (char c : lit) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << lit;
    // A string literal of JSON is one of JavaScript with the same value.
    auto lido = json::Ler(lit);
    ASSERT_TRUE(lido) << lit;
    EXPECT_EQ(lido->texto(), v);
  }
  // Bytes that are not UTF-8 cannot reach the page as they are.
  EXPECT_EQ(literalJS("a\xFF<"), "\"a\\ufffd\\u003c\"");
}

// ---- saving ----

struct CasoSalvar {
  const char* nome;
  // With nullopt no Content-Type header is sent at all, which is different from an empty one.
  std::optional<std::string> tipo;  // Content-Type
  std::string corpo;
  std::string consulta;
  // Set on the request as a flag; the body itself stays empty, so the refusal has to come from the
  // flag and not from the size.
  bool grandeDemais = false;
  // Also picks the checks: 303 compares the stored values with the fields below, anything else
  // expects the stored record untouched.
  int status;
  std::string backend, token;  // expected after a 303
  bool iniciar = false;
};

// Covers how the form is decoded and which value wins, and that a form that cannot be read changes
// nothing in the store.
TEST_F(Paginas, RegrasDoFormulario) {
  const std::string form = "application/x-www-form-urlencoded";
  // Decoding turns +a+b%20 into " a b ", with the spaces kept. A repeated field takes its first
  // value, and a body field goes before the same one in the query, while fields found only in the
  // query still count: corpo with token q. The checkbox counts only as exactly "on"; "ON" leaves
  // it off. A body of another type is ignored, but a type that cannot be parsed is refused.
  const std::vector<CasoSalvar> casos = {
      {"tudo preenchido", form,
       "backend_url=https%3A%2F%2Fn.example&terminal_token=abc&iniciar_com_windows=on", "", false,
       303, "https://n.example", "abc", true},
      {"caixa desmarcada", form, "backend_url=u&terminal_token=t", "", false, 303, "u", "t", false},
      {"caixa com outro valor", form, "backend_url=u&terminal_token=t&iniciar_com_windows=ON", "",
       false, 303, "u", "t", false},
      {"campos ausentes limpam", form, "", "", false, 303, "", "", false},
      {"espaços e + guardados como vieram", form, "backend_url=+a+b%20&terminal_token=%20t%20", "",
       false, 303, " a b ", " t ", false},
      {"aspas e menor que", form, "terminal_token=x%22y%3Cz%27&backend_url=%3Cb%3E", "", false, 303,
       "<b>", "x\"y<z'", false},
      {"primeiro valor vale", form,
       "backend_url=um&backend_url=dois&iniciar_com_windows=on&iniciar_com_windows=off", "", false,
       303, "um", "", true},
      {"corpo antes da consulta", form, "backend_url=corpo",
       "backend_url=consulta&terminal_token=q", false, 303, "corpo", "q", false},
      {"só consulta", std::nullopt, "", "backend_url=c&iniciar_com_windows=on", false, 303, "c", "",
       true},
      {"tipo com charset", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "backend_url=x", "",
       false, 303, "x", "", false},
      {"corpo de outro tipo é ignorado", "text/plain", "backend_url=x", "terminal_token=y", false,
       303, "", "y", false},
      {"UTF-8 percent-codificado", form, "terminal_token=%C3%A7%E2%9C%93", "", false, 303, "", "ç✓",
       false},
      {"escape ruim no corpo", form, "backend_url=%zz&terminal_token=t", "", false, 400, "", "",
       false},
      {"escape incompleto no corpo", form, "backend_url=ab%4", "", false, 400, "", "", false},
      {"escape ruim na consulta", form, "backend_url=x", "terminal_token=%G1", false, 400, "", "",
       false},
      {"corpo grande demais", form, "", "", true, 400, "", "", false},
      {"tipo ilegível", "text/", "backend_url=x", "", false, 400, "", "", false},
      {"parâmetro ilegível", "application/x-www-form-urlencoded; charset", "backend_url=x", "",
       false, 400, "", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Every case starts from values that no case expects as its result, so a 303 proves that the
    // address and token were replaced and a 400 that they were not. The box starts checked, so a
    // form without that field must really clear it.
    Definir("antes", "token-antes", true);
    Requisicao r;
    r.metodo = "POST";
    r.caminho = "/config";
    if (c.tipo) r.cabecalhos.Definir("Content-Type", *c.tipo);
    r.corpo = c.corpo;
    r.consulta = c.consulta;
    r.corpoGrandeDemais = c.grandeDemais;
    auto w = chamar(handlerSalvarConfig, r);
    EXPECT_EQ(w.status, c.status);
    auto atual = agente_.config.Atual();
    if (c.status == 303) {
      EXPECT_EQ(w.cabecalhos.Obter("Location"), "/");
      EXPECT_EQ(w.corpo, "");
      EXPECT_EQ(atual->BackendURL, c.backend);
      EXPECT_EQ(atual->TerminalToken, c.token);
      EXPECT_EQ(atual->IniciarComWindows, c.iniciar);
    } else {
      // One fixed text for all refusals, whether the body, the query, the size or the type was at
      // fault.
      EXPECT_EQ(w.corpo, "formulário inválido\n");
      EXPECT_EQ(w.cabecalhos.Obter("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(atual->BackendURL, "antes");
      EXPECT_EQ(atual->TerminalToken, "token-antes");
      EXPECT_TRUE(atual->IniciarComWindows);
    }
  }
}

TEST_F(Paginas, SalvarMantemOsOutrosCamposEGravaOArquivo) {
  // Fields that the form does not have get values of their own here, so that a save that built a
  // new record from the form alone would lose them.
  config::Config c = *agente_.config.Atual();
  c.Porta = "48000";
  c.OrigensPermitidas = {true, {"https://o.example"}};
  ASSERT_TRUE(agente_.config.Salvar(c));
  // Taken before the save and kept across it, to show that saving does not write into a record
  // somebody is still holding.
  auto antes = agente_.config.Atual();
  Requisicao r;
  r.cabecalhos.Definir("Content-Type", "application/x-www-form-urlencoded");
  r.corpo = "backend_url=https%3A%2F%2Fnovo.example&terminal_token=t1";
  auto w = chamar(handlerSalvarConfig, r);
  ASSERT_EQ(w.status, 303);
  auto depois = agente_.config.Atual();
  // A new record: whoever held the old one still sees it unchanged.
  EXPECT_EQ(antes->BackendURL, c.BackendURL);
  EXPECT_EQ(depois->Porta, "48000");
  EXPECT_EQ(depois->OrigensPermitidas, c.OrigensPermitidas);
  // The form leaves the checkbox out, as a browser does when it is unchecked, and a missing box
  // means false.
  EXPECT_FALSE(depois->IniciarComWindows);
  // Written to config.json: a fresh load gives the same record.
  config::Armazem outro(agente_.protetor, [this] { return agente_.Dados(); });
  // A second store over the same folder has nothing in memory, so what it returns was read from
  // disk. It shares the protector because the saved token has to be opened by the one that
  // protected it.
  auto lido = outro.Carregar();
  ASSERT_TRUE(lido);
  EXPECT_EQ((*lido)->BackendURL, "https://novo.example");
  EXPECT_EQ((*lido)->TerminalToken, "t1");

  // The page then shows the saved values.
  auto p = chamar(handlerPaginaConfig);
  EXPECT_THAT(p.corpo, HasSubstr("value=\"https://novo.example\""));
  EXPECT_THAT(p.corpo, HasSubstr("name=\"iniciar_com_windows\" >"));
}

// A save that fails must be reported as an error, without the redirect that would tell the browser
// it went well.
TEST_F(Paginas, FalhaAoSalvarResponde500) {
  agente_.protetor->Falhar(true);  // the token cannot be protected: nothing is written
  Requisicao r;
  r.cabecalhos.Definir("Content-Type", "application/x-www-form-urlencoded");
  r.corpo = "backend_url=x&terminal_token=t";
  // The log line is the one the tray writes for a failed save.
  const fs::path logs = pasta_.Caminho() / "logs";
  // The logger belongs to the whole process. If something else has started it, its lines go
  // elsewhere, and this test neither checks the log nor closes it.
  const bool logAqui = !logger::DoProcesso().Iniciado();
  if (logAqui) {
    fs::create_directories(logs);
    auto iniciado = logger::Iniciar(logs);
    ASSERT_TRUE(iniciado) << iniciado.error().Mensagem();
  }
  auto w = chamar(handlerSalvarConfig, r);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.corpo, "falha ao salvar configuração\n");
  EXPECT_FALSE(w.cabecalhos.Obter("Location"));
  if (logAqui) {
    // Closed before the file is read back, and only here, where this test was the one that started
    // it.
    logger::Fechar();
    std::ifstream in(logs / "agente.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(log, HasSubstr("[ERROR] falha ao salvar configuração: "));
    EXPECT_THAT(log, HasSubstr("falha simulada\n"));
  }
}

// ---- reader test page ----

TEST(PaginaBiometria, SempreOMesmoCorpoSemRecursoExterno) {
  Resposta a, b;
  // This handler takes no agent, so the page cannot depend on the configuration or on the readers;
  // two calls must give the same bytes.
  handlerPaginaTestarBiometria(a, {});
  handlerPaginaTestarBiometria(b, {});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.cabecalhos.Obter("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.corpo, b.corpo);
  const std::string& p = a.corpo;
  // Matched as exact text, attribute order included: a class moved in front of its id fails here
  // even though the browser would see the same element.
  for (const char* id :
       {"id=\"listaDetectados\"", "id=\"listaAdapters\"", "id=\"btnAtualizar\"",
        "id=\"btnTestar\" class=\"secundario\"", "id=\"btnTestarWinBio\" class=\"terciario\"",
        "id=\"resultado\" hidden", "<html lang=\"pt-BR\">", "<meta charset=\"utf-8\">",
        "<title>Zunaro Ponto Agente — Testar biometria</title>", "Testar via libfprint (genérico)",
        "detectado pela libfprint"}) {
    EXPECT_THAT(p, HasSubstr(id));
  }
  // Reader names come from the device and can hold markup, so the script may not insert them
  // through innerHTML. The checks after it keep the page free of absolute addresses, src
  // attributes and link elements.
  EXPECT_THAT(p, Not(HasSubstr("innerHTML")));
  EXPECT_THAT(p, Not(HasSubstr("http://")));
  EXPECT_THAT(p, Not(HasSubstr("https://")));
  EXPECT_THAT(p, Not(HasSubstr(" src=")));
  EXPECT_THAT(p, Not(HasSubstr("<link")));
  EXPECT_THAT(p, Not(HasSubstr("Windows")));
}

// ---- policies of the pages ----

// Hashes from an independent SHA-256: the element's text between its tags,
// nothing trimmed, in standard Base64 with its padding.
TEST(PoliticaDaPagina, UmHashPorElementoEmbutido) {
  // `permissoes` is placed as given after the hashes and before base-uri; when empty it adds
  // nothing, not even a stray semicolon.
  struct Caso {
    const char* nome;
    const char* pagina;
    const char* permissoes;
    const char* politica;
  } casos[] = {
      {"estilo e dois scripts, um vazio",
       "<html><head><style>\n  body { color: red; }\n</style></head><body>"
       "<script>alert(1)</script><p>&lt;script&gt;</p><script></script></body></html>",
       "connect-src 'self'",
       "default-src 'none'; style-src 'sha256-brhOxOAJzbk5qT5yDkqsyKXWnoruenmE7swtNuvrVgQ='; "
       "script-src 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' "
       "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; connect-src 'self'; "
       "base-uri 'none'; frame-ancestors 'none'"},
      {"nada embutido", "<p>texto</p>", "",
       "default-src 'none'; base-uri 'none'; frame-ancestors 'none'"},
      {"elemento sem fim não conta", "<p>x</p><script>alert(1)", "form-action 'none'",
       "default-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'"},
  };
  // The first case has two script elements and so two hashes, one of them for the empty script,
  // while the escaped &lt;script&gt; in the text adds none. With no style or script there is no
  // such directive, and default-src 'none' applies.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(politicaDaPagina(c.pagina, c.permissoes), c.politica);
  }
}

TEST(PoliticaDaPagina, PaginasServidasComAPropriaPolitica) {
  Resposta w;
  handlerPaginaTestarBiometria(w, {});
  const auto politica = w.cabecalhos.Obter("Content-Security-Policy");
  ASSERT_TRUE(politica);
  // Worked out again from the body that was served: if the page changed and its policy did not,
  // the hashes would differ and the browser would refuse the page's own script or style.
  EXPECT_EQ(*politica, politicaDaPagina(w.corpo, "connect-src 'self'; form-action 'none'"));
  EXPECT_THAT(*politica, HasSubstr("; script-src 'sha256-"));
  EXPECT_THAT(*politica, HasSubstr("; style-src 'sha256-"));
  EXPECT_THAT(*politica, Not(HasSubstr("unsafe")));
  EXPECT_THAT(politicaPaginaConfig(), HasSubstr("; style-src 'sha256-"));
  // The settings page has no script, so leaving the directive out makes default-src 'none' refuse
  // every script.
  EXPECT_THAT(politicaPaginaConfig(), Not(HasSubstr("script-src")));
}

// ---- reader endpoints ----

class CancelamentoSimples : public leitores::Cancelamento {
 public:
  // Sets the flag under the lock and then wakes the waiters. Since the waiter tests the flag, a
  // cancellation that comes before the wait starts is not lost.
  void Cancelar() override {
    std::lock_guard t(m);
    feito = true;
    cv.notify_all();
  }
  // Public because the fake library's Capturar locks and waits on these members directly.
  std::mutex m;
  std::condition_variable cv;
  bool feito = false;
};

// A reader library without hardware, whose answers the tests set through its two public fields.
// Loading and opening succeed; listing and capturing follow the fields.
class BibliotecaFalsa : public leitores::Biblioteca {
 public:
  // Holds either the readers or a failure, so assigning a Falha makes the next listing fail.
  Resultado<std::vector<leitores::Leitor>> lista = std::vector<leitores::Leitor>{};
  bool capturaBloqueia = false;
  Status Carregar() override { return {}; }
  Resultado<std::vector<leitores::Leitor>> Listar() override { return lista; }
  // Capturar casts the cancellation back to this type without a check, so it may only be given one
  // made here.
  std::shared_ptr<leitores::Cancelamento> NovoCancelamento() override {
    return std::make_shared<CancelamentoSimples>();
  }
  std::expected<void, leitores::FalhaLeitor> Abrir(const leitores::Leitor&,
                                                   leitores::Cancelamento&) override {
    return {};
  }
  std::expected<leitores::Imagem, leitores::FalhaLeitor> Capturar(
      const leitores::Leitor&, leitores::Cancelamento& c) override {
    if (capturaBloqueia) {
      auto& cs = static_cast<CancelamentoSimples&>(c);
      std::unique_lock t(cs.m);
      // There is no time limit here: only Cancelar ends the wait. The test that uses it therefore
      // hangs unless the handler cancels the capture at its deadline.
      cs.cv.wait(t, [&] { return cs.feito; });
      return std::unexpected(leitores::FalhaLeitor{leitores::FalhaLeitor::Tipo::Cancelada, "x"});
    }
    // 100 by 120 pixels at one byte each gives 12000, the sample size the endpoint must report.
    return leitores::Imagem{100, 120, 12000};
  }
  void Fechar(const leitores::Leitor&) override {}
};

// The index is also the device id, so reader 0 appears in the diagnosis as "drv:0" and reader 1 as
// "drv:1".
leitores::Leitor leitor(std::size_t i, std::string nome) {
  leitores::Leitor l;
  l.indice = i;
  l.nome = std::move(nome);
  l.driver = "drv";
  l.idDispositivo = std::to_string(i);
  l.captura = true;
  return l;
}

TEST(Diagnostico, SemProvedorNemLeitor) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  AgenteComLeitores a(bib);
  Resposta w;
  handlerDiagnosticoBiometria(a.agente.partes, w, {});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.cabecalhos.Obter("Content-Type"), "application/json; charset=utf-8");
  // Compared as a whole, so the order of the keys and the final line break are part of what is
  // checked.
  EXPECT_EQ(w.corpo, "{\"adapters\":[],\"detectados\":[],\"success\":true}\n");
}

TEST(Diagnostico, LeitoresEAdaptersEmOrdem) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->lista = std::vector<leitores::Leitor>{leitor(0, "<b>Leitor & cia</b>"), leitor(1, "")};
  // These are the real vendor adapters, and the expected text has each of them unavailable: the
  // test relies on a machine where none of them can be used.
  AgenteComLeitores a(bib, identificacao::ProvedorDosFabricantes());
  Resposta w;
  handlerDiagnosticoBiometria(a.agente.partes, w, {});
  EXPECT_EQ(w.status, 200);
  const std::string adapters =
      "\"adapters\":[{\"nome\":\"Suprema (biometria digital)\",\"disponivel\":false},"
      "{\"nome\":\"DigitalPersona (biometria digital)\",\"disponivel\":false},"
      "{\"nome\":\"HID (leitor biométrico)\",\"disponivel\":false},"
      "{\"nome\":\"SecuGen (biometria digital)\",\"disponivel\":false},"
      "{\"nome\":\"ZKTeco (biometria digital)\",\"disponivel\":false}]";
  EXPECT_EQ(w.corpo,
            "{" + adapters +
                ",\"detectados\":[{\"nome_amigavel\":\"\\u003cb\\u003eLeitor \\u0026 "
                "cia\\u003c/b\\u003e\",\"fabricante\":\"drv\",\"instance_id\":\"drv:0\","
                "\"status\":\"disponível\"},{\"nome_amigavel\":\"\",\"fabricante\":\"drv\","
                "\"instance_id\":\"drv:1\",\"status\":\"disponível\"}],\"success\":true}\n");

  // A failed listing is still a 200 with success true: the adapters stay, the detected list is
  // empty and a warning carries the reason. The response object is the one used above, so the
  // handler has to replace the old body.
  bib->lista = Falha("enumeração falhou");
  handlerDiagnosticoBiometria(a.agente.partes, w, {});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.corpo, "{" + adapters +
                         ",\"aviso_deteccao\":\"Não foi possível consultar os dispositivos do "
                         "sistema: enumeração falhou\",\"detectados\":[],\"success\":true}\n");
}

TEST(TesteGenerico, SucessoEFalhas) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->lista = std::vector<leitores::Leitor>{leitor(0, "A")};
  AgenteComLeitores a(bib);
  const agente::Partes& partes = a.agente.partes;
  Resposta w;
  handlerTestarCapturaWinBio(partes, w, {});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.corpo, "{\"success\":true,\"tamanho_amostra\":12000,\"unidade_id\":0}\n");

  // With no reader there is nothing to open, and the failure is told in the JSON body while the
  // status stays 200.
  bib->lista = std::vector<leitores::Leitor>{};
  handlerTestarCapturaWinBio(partes, w, {});
  EXPECT_EQ(w.status, 200);
  EXPECT_THAT(w.corpo, HasSubstr("\"success\":false"));
  EXPECT_THAT(w.corpo, HasSubstr("\"message\":\"fp_device_open falhou (nenhum leitor com captura"));

  // No finger before the deadline.
  bib->lista = std::vector<leitores::Leitor>{leitor(0, "A")};
  bib->capturaBloqueia = true;
  // The short deadline replaces the default one, so the blocked capture is cancelled after 200 ms
  // instead of holding up the test.
  handlerTestarCapturaWinBio(partes, w, {}, 200ms);
  EXPECT_EQ(w.corpo,
            "{\"message\":\"tempo esgotado esperando o dedo no leitor\",\"success\":false}\n");

  // The client went away: the request's own context ends the test at once.
  Requisicao r;
  // Cancelled before the handler is even called. The capture still blocks, so it returns only if
  // the handler passes this cancellation on to the reader. The message is the same as for a missed
  // deadline, which is why the time taken is checked too.
  r.contexto->Cancelar();
  auto inicio = std::chrono::steady_clock::now();
  handlerTestarCapturaWinBio(partes, w, r);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s);
  EXPECT_THAT(w.corpo, HasSubstr("tempo esgotado esperando o dedo no leitor"));
}

}  // namespace
}  // namespace zunaro::server
