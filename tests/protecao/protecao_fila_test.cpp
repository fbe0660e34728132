// The queue over the real protector while the keyring holding the user's key
// does not answer: a punch is never refused for it, and punches stored under
// the keyring's key wait on disk until it answers again.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "barramento.hpp"
#include "fila/fila.hpp"
#include "protecao/linux/protecao.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::protecao {
namespace {

namespace fs = std::filesystem;

class Aceita : public sincronizacao::Enviador {
 public:
  Resultado<sincronizacao::RespostaAPI> enviar(const config::Config&,
                                               const fila::Item& item) override {
    enviados.push_back(item.Matricula + "/" + item.PIN);
    return sincronizacao::RespostaAPI{true, ""};
  }
  std::vector<std::string> enviados;
};

class ProtecaoFila : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "protecao_fila_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    fila_ = pasta_ / "fila_offline";
    fs::create_directories(fila_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  std::shared_ptr<const Protetor> protetor(const fs::path& arquivo, bool usarChaveiro) {
    Opcoes o;
    o.arquivoChave = arquivo;
    o.usarChaveiro = usarChaveiro;
    o.limiteChaveiro = std::chrono::milliseconds(10000);
    auto p = ProtetorDoSistema(o);
    EXPECT_TRUE(p) << p.error().Mensagem();
    return p ? *p : nullptr;
  }
  static std::string ler(const fs::path& p) {
    auto r = arquivo::LerTudo(p);
    return r ? *r : std::string("<ausente>");
  }

  fs::path pasta_, fila_;
};

TEST_F(ProtecaoFila, ChaveiroInalcancavelNaoRecusaMarcacaoEEntregaQuandoVolta) {
  teste::BarramentoSemChaveiro barramento(pasta_);
  if (!barramento.Pronto()) GTEST_SKIP() << "no dbus-daemon";

  // The user's key K, reachable: stands for the keyring while it answers.
  const fs::path aberta = pasta_ / "aberta" / "chave-protecao";
  auto naSessaoAnterior = protetor(aberta, false);
  ASSERT_TRUE(naSessaoAnterior);
  auto antes = fila::Enfileirar(fila_, *naSessaoAnterior, "antes", "1111", tempo::Agora());
  ASSERT_TRUE(antes) << antes.error().Mensagem();
  const fs::path arquivoAntes = fila::caminho(fila_, antes->ID);
  const std::string bytesAntes = ler(arquivoAntes);

  // The next session: the key file points at a keyring that does not answer.
  const fs::path bloqueada = pasta_ / "bloqueada" / "chave-protecao";
  ASSERT_TRUE(arquivo::CriarPastas(bloqueada.parent_path()));
  ASSERT_TRUE(
      arquivo::EscreverDuravel(bloqueada, "zpk1 chaveiro 00ff\n", arquivo::Modo::Substituir));
  auto bloqueado = protetor(bloqueada, true);
  ASSERT_TRUE(bloqueado);

  auto durante = fila::Enfileirar(fila_, *bloqueado, "durante", "2222", tempo::Agora());
  ASSERT_TRUE(durante) << "a punch must never be refused over the keyring: "
                       << durante.error().Mensagem();
  const std::string bytesDurante = ler(fila::caminho(fila_, durante->ID));
  EXPECT_NE(bytesDurante.find(std::string("\"pin\": \"") + std::string(kPrefixoReserva)),
            std::string::npos)
      << bytesDurante;
  EXPECT_EQ(bytesDurante.find("2222"), std::string::npos);

  auto enviador = std::make_shared<Aceita>();
  std::vector<std::string> linhas;
  auto anotar = [&](std::string_view l) { linhas.emplace_back(l); };
  sincronizacao::Sincronizador sinc(
      enviador, [this]() -> Resultado<fs::path> { return fila_; }, bloqueado,
      sincronizacao::Registro{anotar, anotar, anotar});
  config::Config cfg;
  cfg.BackendURL = "http://127.0.0.1:1";
  cfg.TerminalToken = "token";

  // The punch under the keyring's key cannot be read: it is skipped, and its
  // file stays exactly as it was.
  sinc.passar(cfg);
  EXPECT_EQ(enviador->enviados, std::vector<std::string>{"durante/2222"});
  EXPECT_EQ(ler(arquivoAntes), bytesAntes);

  auto depois = fila::Enfileirar(fila_, *bloqueado, "ainda-bloqueado", "3333", tempo::Agora());
  ASSERT_TRUE(depois);

  // The keyring answers again: K is reachable, and the reserve key is the
  // same file as before (copied to where this protector looks for it).
  ASSERT_TRUE(arquivo::EscreverDuravel(aberta.string() + "-reserva",
                                       ler(bloqueada.string() + "-reserva"),
                                       arquivo::Modo::NaoSubstituir));
  auto aberto = protetor(aberta, false);
  ASSERT_TRUE(aberto);
  sincronizacao::Sincronizador novaSessao(
      enviador, [this]() -> Resultado<fs::path> { return fila_; }, aberto,
      sincronizacao::Registro{anotar, anotar, anotar});
  enviador->enviados.clear();
  novaSessao.passar(cfg);
  EXPECT_EQ(enviador->enviados, (std::vector<std::string>{"antes/1111", "ainda-bloqueado/3333"}));
  EXPECT_EQ(fila::Contar(fila_, *aberto), 0);
  EXPECT_FALSE(fs::exists(arquivoAntes));
}

}  // namespace
}  // namespace zunaro::protecao
