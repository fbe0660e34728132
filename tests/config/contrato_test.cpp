// The configuration store against bad input and a hostile disk, the same on
// both platforms: a data folder under a user named "João da Silva", a file
// that is not JSON, a folder the agent may not write, a disk that fills up
// during a save, a protector that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/config_padrao.hpp"
#include "apoio/falhas_de_arquivo.hpp"
#include "apoio/protetor_falso.hpp"
#include "apoio/sistema.hpp"
#include "arquivo/arquivo.hpp"
#include "config/config.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::config {
namespace {

namespace fs = std::filesystem;

class ConfigContrato : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pasta_.Caminho().empty()); }
  void TearDown() override { apoio::PermitirEscrita(Pasta()); }

  fs::path Pasta() const {
    return pasta_.Caminho() / arquivo::CaminhoUtf8("João da Silva") / "AppData" /
           "ZunaroPontoAgente";
  }
  fs::path Arquivo() const { return Pasta() / "config.json"; }
  // The store bound to that folder, created on every use as Dir does, the
  // folder's calls and the file's made through `falhas_`.
  std::unique_ptr<Armazem> Novo() {
    return std::make_unique<Armazem>(
        protetor_,
        [p = Pasta(), &falhas = falhas_]() -> Resultado<fs::path> {
          if (auto s = arquivo::CriarPastas(p, falhas); !s) return Falha(s.error());
          return p;
        },
        falhas_);
  }
  void Escrever(std::string_view texto) {
    ASSERT_TRUE(arquivo::CriarPastas(Pasta()));
    std::ofstream(Arquivo(), std::ios::binary | std::ios::trunc) << texto;
  }
  std::string Ler() const {
    std::ifstream in(Arquivo(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  apoio::PastaTemporaria pasta_{"config contrato_"};
  std::shared_ptr<apoio::ProtetorFalso> protetor_ = std::make_shared<apoio::ProtetorFalso>();
  apoio::FalhasDeArquivo falhas_;
};

TEST_F(ConfigContrato, ArquivoQueNaoEConfiguracaoViraOPadrao) {
  const std::vector<std::string> ruins = {"isto não é JSON {",
                                          "",
                                          "\xEF\xBB\xBF{\"porta\": \"9\"}",
                                          "[]",
                                          R"({"porta": 47200})",
                                          "{\"porta\": \"9\"} lixo",
                                          std::string("\0\0\0", 3),
                                          "\xff\xfe{\x00}"};
  for (const auto& texto : ruins) {
    SCOPED_TRACE(::testing::PrintToString(texto));
    Escrever(texto);
    auto armazem = Novo();
    auto c = armazem->Carregar();
    ASSERT_TRUE(c) << c.error().Mensagem();
    EXPECT_EQ((*c)->Porta, "47200");
    EXPECT_EQ(Ler(), apoio::kConfigPadrao);
  }
}

TEST_F(ConfigContrato, PrimeiraCargaNaPastaDeUmUsuarioComAcento) {
  auto c = Novo()->Carregar();
  ASSERT_TRUE(c) << c.error().Mensagem();
  EXPECT_EQ(Ler(), apoio::kConfigPadrao);
  if (apoio::AcessoVerificavel()) {
    EXPECT_TRUE(apoio::SomenteDono(Arquivo()));
    EXPECT_TRUE(apoio::SomenteDono(Pasta()));
  }
  EXPECT_FALSE(fs::exists(Pasta() / "config.json.tmp"));
}

TEST_F(ConfigContrato, PastaSemPermissaoDeEscritaImpedeACarga) {
  ASSERT_TRUE(arquivo::CriarPastas(Pasta()));
  if (!apoio::EscritaNegadaVale(pasta_.Caminho())) {
    GTEST_SKIP() << "este sistema não aplica a negação de escrita a este processo";
  }
  apoio::NegarEscrita(Pasta());
  auto armazem = Novo();
  auto c = armazem->Carregar();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().E(std::errc::permission_denied)) << c.error().Mensagem();
  EXPECT_NE(armazem->Atual(), nullptr) << "the loaded record stays current";
  EXPECT_FALSE(fs::exists(Arquivo()));
}

// The same refusal, as the file system reports it, where the system does not
// hold this process to the folder's rights (root, Wine): the first call that
// fails the load is refused access, whichever it is.
TEST_F(ConfigContrato, SistemaQueRecusaAcessoImpedeACarga) {
  ASSERT_TRUE(arquivo::CriarPastas(Pasta()));
  bool falhou = false;
  for (int n = 0; n < 100 && !falhou; ++n) {
    SCOPED_TRACE(n);
    auto armazem = Novo();
    falhas_.FalharNaChamada(n, EACCES);
    auto c = armazem->Carregar();
    const bool entregue = falhas_.FalhaEntregue();
    falhas_.Restaurar();
    ASSERT_TRUE(entregue) << "the load ended before any write was refused";
    if (c) {  // a refused read only means the defaults
      std::error_code ec;
      fs::remove(Arquivo(), ec);
      continue;
    }
    falhou = true;
    EXPECT_TRUE(c.error().E(std::errc::permission_denied)) << c.error().Mensagem();
    EXPECT_FALSE(fs::exists(Arquivo()));
    EXPECT_TRUE(fs::is_empty(Pasta())) << "no temporary file left behind";
  }
  EXPECT_TRUE(falhou);
}

// The disk fills up at each system call of a save in turn: the save says so,
// and the file holds the old text or the whole new one.
TEST_F(ConfigContrato, DiscoCheioNoSalvarPreservaOArquivo) {
  auto armazem = Novo();
  ASSERT_TRUE(armazem->Carregar());
  Config base = *armazem->Atual();
  Config novo = base;
  for (int n = 0; n < 100; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(armazem->Salvar(base));
    novo.Porta = std::to_string(2000 + n);
    falhas_.FalharNaChamada(n, ENOSPC);
    Status s = armazem->Salvar(novo);
    const bool entregue = falhas_.FalhaEntregue();
    falhas_.Restaurar();
    if (!entregue) {
      EXPECT_TRUE(s) << s.error().Mensagem();
      EXPECT_GT(n, 3) << "a save makes several system calls";
      break;
    }
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().E(std::errc::no_space_on_device)) << s.error().Mensagem();
    EXPECT_FALSE(fs::exists(Pasta() / "config.json.tmp"));
    auto relido = Novo()->Carregar();
    ASSERT_TRUE(relido) << relido.error().Mensagem();
    EXPECT_TRUE((*relido)->Porta == base.Porta || (*relido)->Porta == novo.Porta)
        << (*relido)->Porta;
  }
}

TEST_F(ConfigContrato, TokenQueNaoPodeSerProtegidoNuncaVaiEmClaroParaODisco) {
  auto armazem = Novo();
  ASSERT_TRUE(armazem->Carregar());
  const std::string antes = Ler();
  Config c = *armazem->Atual();
  c.TerminalToken = "segredo-do-terminal";
  protetor_->Falhar(true);
  auto s = armazem->Salvar(c);
  protetor_->Falhar(false);
  ASSERT_FALSE(s);
  EXPECT_EQ(Ler(), antes);
  EXPECT_EQ(Ler().find("segredo-do-terminal"), std::string::npos);
  // Unreadable today: loads unpaired, and the stored text is kept.
  ASSERT_TRUE(armazem->Salvar(c));
  protetor_->Falhar(true);
  auto relido = Novo()->Carregar();
  protetor_->Falhar(false);
  ASSERT_TRUE(relido) << relido.error().Mensagem();
  EXPECT_EQ((*relido)->TerminalToken, "");
  EXPECT_EQ(Novo()->Carregar().value()->TerminalToken, "segredo-do-terminal");
}

}  // namespace
}  // namespace zunaro::config
