/*
 * Checks the configuration store against real files. Each test has a temporary folder, with
 * XDG_DATA_HOME and HOME pointing inside it, and a fake protector for the token. The usual path is
 * to write config.json with Escrever, load it through a new Armazem, then compare the record with
 * the expected one and the file's text with Ler. Several tests create a folder named
 * config.json.tmp: the store writes through that name, so the folder makes any write fail, either
 * to simulate an error or to reveal whether a load writes at all.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/config_padrao.hpp"
#include "apoio/falhas_de_arquivo.hpp"
#include "apoio/protetor_falso.hpp"
#include "arquivo/arquivo.hpp"
#include "config/padroes.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::config {

// Readable failures.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{porta=" << c.Porta << " backend=" << c.BackendURL << " token=" << c.TerminalToken
      << " origens=";
  // Keeps an absent list apart from an empty one, which compare as different: the first prints
  // null, the second [].
  if (c.OrigensPermitidas.presente) {
    *os << "[";
    for (const auto& o : c.OrigensPermitidas.itens) *os << o << ";";
    *os << "]";
  } else {
    *os << "null";
  }
  *os << " iniciar=" << c.IniciarComWindows << " nivel=" << c.NivelLog << "}";
}

namespace {

namespace fs = std::filesystem;

// The defaults are spelled out, so a change to them in the code under test shows up as a failure.
// TerminalToken is not set and keeps the value a new Config has.
Config Padrao() {
  Config c;
  c.Porta = "47200";
  c.BackendURL = "https://app.zunaro.com.br";
  c.OrigensPermitidas = {true, {"https://app.zunaro.com.br", "https://www.morvedi.com.br"}};
  c.IniciarComWindows = true;
  c.NivelLog = "info";
  return c;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Neither "dados" nor "casa" is created here, so a first load has to make the missing folders
  // itself.
  void SetUp() override {
    ASSERT_FALSE(pasta_.Caminho().empty());
    raiz_ = pasta_.Caminho();
    xdg_.Definir((raiz_ / "dados").string());
    home_.Definir((raiz_ / "casa").string());
  }

  fs::path Pasta() const { return raiz_ / "dados" / "ZunaroPontoAgente"; }
  fs::path Arquivo() const { return Pasta() / "config.json"; }

  // Binary mode keeps every byte as given, which matters for the byte order mark case and for
  // comparing whole files.
  void Escrever(std::string_view texto) {
    fs::create_directories(Pasta());
    std::ofstream(Arquivo(), std::ios::binary | std::ios::trunc) << texto;
  }
  std::string Ler() const {
    std::ifstream in(Arquivo(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  apoio::PastaTemporaria pasta_{"config_test_"};
  fs::path raiz_;
  std::shared_ptr<apoio::ProtetorFalso> protetor_ = std::make_shared<apoio::ProtetorFalso>();
  apoio::Variavel xdg_{"XDG_DATA_HOME"};
  apoio::Variavel home_{"HOME"};
};

// The mask also covers the set-id and sticky bits, so being equal to owner_all means exactly 0700.
fs::perms Permissao(const fs::path& p) {
  return fs::status(p).permissions() & fs::perms::mask;
}

TEST_F(ConfigTest, PrimeiraCargaCriaArquivoPadrao) {
  Armazem armazem(protetor_);
  // Nothing is current until a load has run.
  EXPECT_EQ(armazem.Atual(), nullptr);

  auto c = armazem.Carregar();
  ASSERT_TRUE(c) << c.error().Mensagem();
  EXPECT_EQ(**c, Padrao());
  EXPECT_EQ(armazem.Atual(), *c) << "readers get the same record, not a copy";

  EXPECT_EQ(Ler(), apoio::kConfigPadrao);
  EXPECT_EQ(Permissao(Arquivo()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Permissao(Pasta()), fs::perms::owner_all);
  EXPECT_EQ(Permissao(raiz_ / "dados"), fs::perms::owner_all) << "missing parents too";
  EXPECT_FALSE(fs::exists(Pasta() / "config.json.tmp"));
}

struct Caso {
  const char* nome;
  std::string arquivo;
  std::function<void(Config&)> esperado;  // applied to the defaults
};

TEST_F(ConfigTest, DecodificaSobreOsPadroes) {
  const auto nada = [](Config&) {};
  // Cases with nada end at the plain defaults in one of two ways. Either the value itself falls
  // back, as an empty porta or a null does, or the file is refused as a whole: a "porta": "9" that
  // was valid is lost when a later key has the wrong type. The extreme inputs, 100000 nested lists
  // and a text of 6291456 characters, must end the same way, without a crash or a failed load.
  const std::vector<Caso> casos = {
      {"porta vazia", R"({"porta": ""})", nada},
      {"porta numérica descarta tudo", R"({"nivel_log": "debug", "porta": 47200})", nada},
      {"tipo errado depois descarta o que veio antes",
       R"({"porta": "9", "backend_url": "https://x", "iniciar_com_windows": "true"})", nada},
      {"lista com item não texto", R"({"porta": "9", "origens_permitidas": ["a", 1]})", nada},
      {"marca de ordem de bytes", "\xEF\xBB\xBF{\"porta\": \"9\"}", nada},
      {"texto depois do objeto", R"({"porta": "9"} x)", nada},
      {"dois objetos", R"({"porta": "9"}{})", nada},
      {"vazio", "", nada},
      {"só espaços", " \n ", nada},
      {"não é JSON", "porta=9", nada},
      {"lista no topo", R"(["porta", "9"])", nada},
      {"número no topo", "42", nada},
      {"texto no topo", R"("porta")", nada},
      {"null no topo", "null", nada},
      {"objeto truncado", R"({"porta": "9")", nada},
      {"aninhamento profundo",
       "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", nada},
      {"arquivo enorme", R"({"porta": "9", "nivel_log": ")" + std::string(6u << 20, 'a') + "\"}",
       nada},
      {"Porta com maiúscula", R"({"Porta": "8080"})", [](Config& c) { c.Porta = "8080"; }},
      {"última ocorrência vence em qualquer grafia",
       R"({"porta": "1", "PORTA": "2", "Porta": "3", "NIVEL_LOG": "a", "nivel_log": "b"})",
       [](Config& c) {
         // Order in the file decides, not spelling: the values 1, 2 and 3 under three spellings of
         // porta leave 3.
         c.Porta = "3";
         c.NivelLog = "b";
       }},
      {"null depois de um valor não apaga", R"({"porta": "1", "Porta": null})",
       [](Config& c) { c.Porta = "1"; }},
      {"lista vazia", R"({"origens_permitidas": []})",
       [](Config& c) {
         // Present without items: an empty list replaces the default origins instead of falling
         // back to them.
         c.OrigensPermitidas = {true, {}};
       }},
      {"lista null fica ausente", R"({"origens_permitidas": null})",
       [](Config& c) {
         c.OrigensPermitidas = {false, {}};
       }},
      {"lista própria", R"({"origens_permitidas": ["https://a.example"]})",
       [](Config& c) {
         c.OrigensPermitidas = {true, {"https://a.example"}};
       }},
      {"null em texto e verdade mantém o padrão",
       R"({"porta": null, "backend_url": null, "terminal_token": null,
           "iniciar_com_windows": null, "nivel_log": null})",
       nada},
      {"backend vazio fica vazio", R"({"backend_url": ""})", [](Config& c) { c.BackendURL = ""; }},
      {"nivel_log debug fica", R"({"nivel_log": "debug"})",
       [](Config& c) { c.NivelLog = "debug"; }},
      {"iniciar_com_windows false", R"({"iniciar_com_windows": false})",
       [](Config& c) { c.IniciarComWindows = false; }},
      {"chaves desconhecidas ignoradas",
       R"({"extra": {"a": [1, 2.5, null]}, "porta": "9", "outra": 1e10})",
       [](Config& c) { c.Porta = "9"; }},
      {"porta não é validada", R"({"porta": "não-é-porta"})",
       [](Config& c) { c.Porta = "não-é-porta"; }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Escrever(caso.arquivo);
    Armazem armazem(protetor_);
    auto c = armazem.Carregar();
    ASSERT_TRUE(c) << c.error().Mensagem();
    // Starts from the defaults and applies only the case's change, so every field the case does
    // not name is checked too.
    Config esperado = Padrao();
    caso.esperado(esperado);
    EXPECT_EQ(**c, esperado);

    // The write-back holds every key and reads back to the same record; a
    // second load leaves the file as it is.
    std::string escrito = Ler();
    for (const char* chave :
         {"\"porta\": ", "\"backend_url\": ", "\"terminal_token\": ", "\"origens_permitidas\": ",
          "\"iniciar_com_windows\": ", "\"nivel_log\": "}) {
      EXPECT_NE(escrito.find(chave), std::string::npos) << chave;
    }
    // A second store has no record in memory, so what it returns comes from the file just written.
    Armazem outro(protetor_);
    auto de_novo = outro.Carregar();
    ASSERT_TRUE(de_novo) << de_novo.error().Mensagem();
    EXPECT_EQ(**de_novo, esperado);
    EXPECT_EQ(Ler(), escrito);
  }
}

TEST_F(ConfigTest, ListaVaziaENullSaoEscritasComoVieram) {
  Escrever(R"({"origens_permitidas": []})");
  ASSERT_TRUE(Armazem(protetor_).Carregar());
  // The comma and line break are part of the search, which ties the list to its exact written
  // form.
  EXPECT_NE(Ler().find("\"origens_permitidas\": [],\n"), std::string::npos) << Ler();

  Escrever(R"({"origens_permitidas": null})");
  ASSERT_TRUE(Armazem(protetor_).Carregar());
  EXPECT_NE(Ler().find("\"origens_permitidas\": null,\n"), std::string::npos) << Ler();
}

TEST_F(ConfigTest, TokenEmClaroEAceitoEGuardadoProtegido) {
  Escrever(R"({"porta": "9", "terminal_token": "segredo-do-terminal"})");
  Armazem armazem(protetor_);
  auto c = armazem.Carregar();
  ASSERT_TRUE(c) << c.error().Mensagem();
  EXPECT_EQ((*c)->TerminalToken, "segredo-do-terminal");

  // The record keeps the clear text for the program's use, while the file gets only the protected
  // form.
  EXPECT_NE(Ler().find("\"terminal_token\": \"" +
                       apoio::ProtetorFalso::Forma("segredo-do-terminal") + "\",\n"),
            std::string::npos)
      << Ler();

  auto de_novo = Armazem(protetor_).Carregar();
  ASSERT_TRUE(de_novo);
  EXPECT_EQ((*de_novo)->TerminalToken, "segredo-do-terminal");
  EXPECT_EQ((*de_novo)->Porta, "9");
}

TEST_F(ConfigTest, TokenIlegivelDeixaOAgenteDespareadoSemPerdeLo) {
  // A protected value this account cannot read today (its key unreachable or
  // gone): the agent runs unpaired, the rest of the file is kept, and the
  // stored text survives the write-back for a start-up whose key is back.
  const std::string guardado = std::string(protecao::kPrefixo) + "isto-nao-abre";
  Escrever(R"({"porta": "9", "terminal_token": ")" + guardado + R"("})");
  Armazem armazem(protetor_);
  auto c = armazem.Carregar();
  ASSERT_TRUE(c) << c.error().Mensagem();
  EXPECT_EQ((*c)->TerminalToken, "");
  EXPECT_EQ((*c)->Porta, "9");
  EXPECT_NE(Ler().find("\"terminal_token\": \"" + guardado + "\",\n"), std::string::npos) << Ler();

  // Pairing again (or any save) writes exactly the record given.
  Config pareado = **c;
  pareado.TerminalToken = "novo";
  ASSERT_TRUE(armazem.Salvar(pareado));
  EXPECT_EQ(Ler().find(guardado), std::string::npos);
  EXPECT_EQ(Armazem(protetor_).Carregar().value()->TerminalToken, "novo");

  // A key that is only unreachable for now: the next start-up reads it.
  const std::string bom = apoio::ProtetorFalso::Forma("token-bom");
  Escrever(R"({"terminal_token": ")" + bom + R"("})");
  // The protector refuses during a single load. That load must leave the stored form in the file,
  // or the last check would have no token-bom to read.
  protetor_->Falhar(true);
  auto sem_chave = Armazem(protetor_).Carregar();
  protetor_->Falhar(false);
  ASSERT_TRUE(sem_chave) << sem_chave.error().Mensagem();
  EXPECT_EQ((*sem_chave)->TerminalToken, "");
  EXPECT_EQ(Armazem(protetor_).Carregar().value()->TerminalToken, "token-bom");
}

TEST_F(ConfigTest, TokenQueNaoPodeSerProtegidoFazGravacaoFalhar) {
  // Never written in clear as a fallback.
  Escrever(R"({"terminal_token": "em-claro"})");
  protetor_->Falhar(true);
  Armazem armazem(protetor_);
  // The load reads the token but cannot protect it for the write-back, so it reports failure. The
  // record had already become current, as the next line checks.
  EXPECT_FALSE(armazem.Carregar());
  EXPECT_EQ(armazem.Atual()->TerminalToken, "em-claro");
  Config c = *armazem.Atual();
  c.TerminalToken = "outro";
  EXPECT_FALSE(armazem.Salvar(c));
  protetor_->Falhar(false);
  // Both the load and the save failed before touching the file, so the original text is still
  // there, byte for byte.
  EXPECT_EQ(Ler(), R"({"terminal_token": "em-claro"})");
}

TEST_F(ConfigTest, SemProtetorNadaELidoNemEscrito) {
  Escrever(R"({"terminal_token": "em-claro"})");
  Armazem armazem(nullptr);
  // Without a protector the load stops before there is any record. This differs from a protector
  // that fails, where the record still becomes current.
  EXPECT_FALSE(armazem.Carregar());
  EXPECT_EQ(armazem.Atual(), nullptr);
  EXPECT_FALSE(armazem.Salvar(Padrao()));
  EXPECT_EQ(Ler(), R"({"terminal_token": "em-claro"})");
}

TEST_F(ConfigTest, SalvarTrocaORegistroSemMudarOAntigo) {
  Armazem armazem(protetor_);
  auto carregado = armazem.Carregar();
  ASSERT_TRUE(carregado);
  // A reader's hold on the old record, kept across the save to show that saving installs a new
  // object and leaves this one alone.
  std::shared_ptr<const Config> antigo = *carregado;

  Config novo = *antigo;
  novo.TerminalToken = "token-novo";
  novo.IniciarComWindows = false;
  // An absent list has to survive the save and the new load as absent, without turning into an
  // empty list or the defaults.
  novo.OrigensPermitidas = {false, {}};
  ASSERT_TRUE(armazem.Salvar(novo));

  EXPECT_EQ(*armazem.Atual(), novo);
  EXPECT_EQ(*antigo, Padrao()) << "a record handed out never changes";
  auto relido = Armazem(protetor_).Carregar();
  ASSERT_TRUE(relido);
  EXPECT_EQ(**relido, novo);
}

TEST_F(ConfigTest, FalhaDeEscritaNaCargaERetornada) {
  // Root ignores permission bits, so the temporary name is taken by a folder.
  fs::create_directories(Pasta() / "config.json.tmp");
  Armazem armazem(protetor_);
  // With no file to read the load takes the defaults, then fails on writing them.
  auto c = armazem.Carregar();
  ASSERT_FALSE(c);
  EXPECT_NE(armazem.Atual(), nullptr) << "the loaded record stays current";
  EXPECT_FALSE(fs::exists(Arquivo()));
}

// Protects as the real protectors do, with a fresh form on every call (their
// random nonce), and counts the calls.
class ProtetorComSal final : public protecao::Protetor {
 public:
  // Adds the number of the call to the form, so the third call ends in ".3". Protecting the same
  // token twice gives different texts, which makes a needless new protection visible in the file.
  Resultado<std::string> Proteger(std::string_view claro) const override {
    ++protecoes;
    return apoio::ProtetorFalso::Forma(claro) + "." + std::to_string(protecoes.load());
  }
  Resultado<std::string> Desproteger(std::string_view protegido) const override {
    // Cuts at the last dot, removing just the number added by Proteger, even if the form has dots
    // of its own.
    return falso_.Desproteger(protegido.substr(0, protegido.rfind('.')));
  }
  // Mutable because Proteger is const and still has to count.
  mutable std::atomic<int> protecoes{0};

 private:
  apoio::ProtetorFalso falso_;
};

TEST_F(ConfigTest, CargaSoReescreveOArquivoQuandoEleMuda) {
  // Whether a load writes is told by a folder under the temporary name,
  // which makes any write fail.
  const std::string protegido = apoio::ProtetorFalso::Forma("segredo") + ".7";
  // 20 is the length of the replaced text, "terminal_token": "" with its quotes, colon and space.
  // The stored form put there ends in ".7", while a fresh protector would give ".1", so protecting
  // it again would change the file.
  const std::string comToken = std::string(apoio::kConfigPadrao)
                                   .replace(apoio::kConfigPadrao.find("\"terminal_token\": \"\""),
                                            20, "\"terminal_token\": \"" + protegido + "\"");
  struct CasoDeCarga {
    const char* nome;
    std::string arquivo;
    bool reescreve;
  };
  const CasoDeCarga casos[] = {
      {"exactly what would be written", std::string(apoio::kConfigPadrao), false},
      {"a protected token kept as stored", comToken, false},
      {"a token in clear", R"({"terminal_token": "segredo"})", true},
      {"a key missing", R"({"porta": "47200"})", true},
      {"another layout", std::string(apoio::kConfigPadrao) + "\n", true},
      {"not JSON", "{", true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Escrever(caso.arquivo);
    // A new protector for each case starts the count at zero, which the check on protecoes below
    // relies on.
    auto protetor = std::make_shared<ProtetorComSal>();
    fs::create_directories(Pasta() / "config.json.tmp");
    auto bloqueado = Armazem(protetor).Carregar();
    // With the temporary name blocked, a load succeeds only if it had nothing to write.
    EXPECT_EQ(static_cast<bool>(bloqueado), !caso.reescreve);
    EXPECT_EQ(Ler(), caso.arquivo);
    fs::remove(Pasta() / "config.json.tmp");

    auto c = Armazem(protetor).Carregar();
    ASSERT_TRUE(c) << c.error().Mensagem();
    if (!caso.reescreve) {
      EXPECT_EQ(Ler(), caso.arquivo);
      EXPECT_EQ(protetor->protecoes, 0) << "nothing protected afresh";
    }
    // The quotes are part of the search: it looks for the token as a whole JSON string, not as a
    // piece of a longer protected one.
    EXPECT_EQ(Ler().find("\"segredo\""), std::string::npos) << "never in clear: " << Ler();
    // Whatever was written is read back unchanged, and then left alone.
    const std::string escrito = Ler();
    fs::create_directories(Pasta() / "config.json.tmp");
    // Blocked again: success here means that a file written by the store needs no further write.
    auto relido = Armazem(protetor).Carregar();
    fs::remove(Pasta() / "config.json.tmp");
    ASSERT_TRUE(relido) << relido.error().Mensagem();
    EXPECT_EQ(**relido, **c);
    EXPECT_EQ(Ler(), escrito);
  }
}

TEST_F(ConfigTest, PastaDeDadosImpossivelFazCargaFalhar) {
  fs::create_directories(raiz_);
  std::ofstream(raiz_ / "arquivo") << "x";
  // The path runs through a regular file, so creating the folder fails with ENOTDIR for any user,
  // root included.
  xdg_.Definir((raiz_ / "arquivo" / "dados").string());
  Armazem armazem(protetor_);
  auto c = armazem.Carregar();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().E(std::errc::not_a_directory)) << c.error().Mensagem();
  EXPECT_EQ(armazem.Atual(), nullptr);
}

TEST_F(ConfigTest, FalhaDeEscritaNoSalvarPreservaOArquivo) {
  // The data folder found and made as Dir does, through the same calls.
  apoio::FalhasDeArquivo falhas;
  // The store and the folder callback share the same falhas, so an injected error can strike while
  // the folder is being made as well as while the file is written.
  Armazem armazem(
      protetor_,
      [&falhas, p = Pasta()]() -> Resultado<fs::path> {
        if (auto s = arquivo::CriarPastas(p, falhas); !s) return Falha(s.error());
        return p;
      },
      falhas);
  ASSERT_TRUE(armazem.Carregar());
  const std::string antes = Ler();
  Config novo = *armazem.Atual();
  novo.Porta = "1234";

  fs::create_directories(Pasta() / "config.json.tmp");
  EXPECT_FALSE(armazem.Salvar(novo));
  EXPECT_EQ(Ler(), antes);
  EXPECT_EQ(*armazem.Atual(), novo) << "current even though the file keeps the old values";
  fs::remove(Pasta() / "config.json.tmp");

  // Every system call of the save failed in turn: the save reports it, and
  // the file holds either the old text or the whole new one.
  const Config base = Padrao();
  // Each round makes system call number n fail. If a save made 8 calls, rounds 0 to 7 would fail
  // and round 8 would deliver no fault, which ends the loop; 100 is only a ceiling.
  for (int n = 0; n < 100; ++n) {
    SCOPED_TRACE(n);
    // Puts the known old text back, so that after the failure the port can only be 47200 or the
    // one of this round.
    ASSERT_TRUE(armazem.Salvar(base));
    // A different port in each round, 2003 for n = 3, so text left by an earlier round cannot pass
    // for the new one.
    novo.Porta = std::to_string(2000 + n);
    falhas.FalharNaChamada(n, EIO);
    Status s = armazem.Salvar(novo);
    const bool entregue = falhas.FalhaEntregue();
    // Ends the injection before the next round's save of base, which has to succeed.
    falhas.Restaurar();
    if (!entregue) {
      EXPECT_TRUE(s) << s.error().Mensagem();
      // Keeps the loop from passing without testing anything: at least four calls must have been
      // made to fail before a save goes through.
      EXPECT_GT(n, 3) << "the save makes several system calls";
      break;
    }
    EXPECT_FALSE(s);
    EXPECT_FALSE(fs::exists(Pasta() / "config.json.tmp"));
    // Reads with a store that does not use falhas, so this shows what a later start would find on
    // disk.
    auto relido = Armazem(protetor_).Carregar();
    ASSERT_TRUE(relido) << relido.error().Mensagem();
    EXPECT_TRUE((*relido)->Porta == "47200" || (*relido)->Porta == novo.Porta) << (*relido)->Porta;
  }
}

TEST_F(ConfigTest, PastasDeDados) {
  auto dir = Dir();
  ASSERT_TRUE(dir) << dir.error().Mensagem();
  EXPECT_EQ(*dir, Pasta());

  auto logs = LogsDir();
  ASSERT_TRUE(logs);
  EXPECT_EQ(*logs, Pasta() / "logs");
  EXPECT_EQ(Permissao(*logs), fs::perms::owner_all);

  auto fila = FilaDir();
  ASSERT_TRUE(fila);
  EXPECT_EQ(*fila, Pasta() / "fila_offline");
  // fs::remove deletes only an empty folder, which the queue folder still is here.
  fs::remove(*fila);
  ASSERT_TRUE(FilaDir());
  EXPECT_TRUE(fs::is_directory(*fila)) << "a deleted queue folder comes back at its next use";
}

TEST_F(ConfigTest, PastaDoUsuarioSegueAsRegrasXDG) {
  const fs::path padrao = raiz_ / "casa" / ".local" / "share";
  xdg_.Remover();
  // Unset, empty and relative values of XDG_DATA_HOME all count as absent, as the XDG rules ask,
  // and lead to .local/share under HOME.
  EXPECT_EQ(PastaDeDadosDoUsuario().value(), padrao);
  xdg_.Definir("");
  EXPECT_EQ(PastaDeDadosDoUsuario().value(), padrao);
  xdg_.Definir("relativa/dados");
  EXPECT_EQ(PastaDeDadosDoUsuario().value(), padrao);
  xdg_.Definir("/outro/lugar");
  EXPECT_EQ(PastaDeDadosDoUsuario().value(), fs::path("/outro/lugar"));

  xdg_.Remover();
  home_.Remover();
  // With neither variable there is no folder to fall back on, and the failure reaches Dir and the
  // load as well.
  EXPECT_FALSE(PastaDeDadosDoUsuario());
  EXPECT_FALSE(Dir());
  EXPECT_FALSE(Armazem(protetor_).Carregar());
  // A relative HOME is refused too: the data folder would otherwise depend on the directory the
  // program was started from.
  home_.Definir("casa-relativa");
  EXPECT_FALSE(PastaDeDadosDoUsuario());
}

TEST_F(ConfigTest, LeitoresConcorrentesVeemRegistrosInteiros) {
  Armazem armazem(protetor_);
  ASSERT_TRUE(armazem.Carregar());

  // Every saved record is consistent in itself (port, token and address carry
  // the same number), so a reader that ever sees a mix has found a torn one.
  auto registro = [](int i) {
    Config c = Padrao();
    c.Porta = std::to_string(i);
    c.TerminalToken = "token-" + std::to_string(i);
    c.BackendURL = "https://backend/" + std::to_string(i);
    c.OrigensPermitidas.itens.push_back("https://origem/" + std::to_string(i));
    return c;
  };

  constexpr int kEscritores = 2, kSalvamentos = 20, kLeitores = 4;
  std::atomic<bool> fim{false};
  std::atomic<int> misturas{0}, leituras{0};
  std::vector<std::thread> leitores;
  for (int l = 0; l < kLeitores; ++l) {
    leitores.emplace_back([&] {
      while (!fim.load()) {
        // Takes the record once and checks every field on it. Calling Atual() for each field could
        // mix two whole records and report a tear that never happened.
        auto c = armazem.Atual();
        // The record from the first load holds the defaults, without the shared number, so it is
        // skipped. No writer uses this port.
        if (c->Porta == "47200") continue;
        std::string n = c->Porta;
        if (c->TerminalToken != "token-" + n || c->BackendURL != "https://backend/" + n ||
            c->OrigensPermitidas.itens.back() != "https://origem/" + n) {
          ++misturas;
        }
        ++leituras;
      }
    });
  }
  std::vector<std::thread> escritores;
  for (int e = 0; e < kEscritores; ++e) {
    escritores.emplace_back([&, e] {
      for (int i = 0; i < kSalvamentos; ++i) {
        // The first writer uses the numbers 1000 to 1019 and the second 2000 to 2019, so no two
        // saved records are alike.
        EXPECT_TRUE(armazem.Salvar(registro(1000 * (e + 1) + i)));
      }
    });
  }
  // The writers are joined before fim is set, so the readers keep looking for as long as records
  // are being replaced.
  for (auto& t : escritores) t.join();
  fim = true;
  for (auto& t : leitores) t.join();

  EXPECT_EQ(misturas.load(), 0);
  // The file matches the last record made current: saves never interleave.
  auto relido = Armazem(protetor_).Carregar();
  ASSERT_TRUE(relido);
  // Which writer finishes last is not known, so the file is compared with the current record
  // instead of a fixed one.
  EXPECT_EQ(**relido, *armazem.Atual());
  EXPECT_FALSE(fs::exists(Pasta() / "config.json.tmp"));
}

}  // namespace
}  // namespace zunaro::config
