// The backend client on Windows: libcurl over Schannel trusts what the
// user's and the machine's root stores trust (roots pushed by policy
// included), with no CA file of ours. The test CA goes into the user's root
// store for the test and out again at its end.

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "apoio/sistema.hpp"
#include "sincronizacao/backend_local.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace zunaro::sincronizacao {
namespace {

using namespace std::chrono;
using teste::BackendLocal;
using teste::Tls;

// The test CA in the current user's ROOT store while alive. A real Windows
// asks the user to confirm adding a root; Wine does not.
class RaizInstalada {
 public:
  RaizInstalada() {
    const std::string der = BackendLocal::CADer();
    loja_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!loja_ || der.empty()) return;
    CertAddEncodedCertificateToStore(
        loja_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &certificado_);
  }
  ~RaizInstalada() { Remover(); }
  bool Instalada() const { return certificado_ != nullptr; }
  void Remover() {
    if (certificado_) {
      // Deleting frees the context as well.
      CertDeleteCertificateFromStore(certificado_);
      certificado_ = nullptr;
    }
    if (loja_) {
      CertCloseStore(loja_, 0);
      loja_ = nullptr;
    }
  }

 private:
  HCERTSTORE loja_ = nullptr;
  PCCERT_CONTEXT certificado_ = nullptr;
};

fila::Item Item() {
  fila::Item i;
  i.ID = "20261214T173012.123456700";
  i.Matricula = "a b:c&d=e+f";
  i.PIN = "1 2%ç";
  i.CapturadoEm.utc = sys_days{year{2026} / 12 / 14} + hours{20} + minutes{30} + seconds{12};
  i.CapturadoEm.deslocamento = hours{-3};
  return i;
}

config::Config Cfg(const std::string& url) {
  config::Config c;
  c.BackendURL = url;
  c.TerminalToken = "t/ok~._- ü";
  return c;
}

TEST(ConfiancaWindows, RaizDaLojaDoUsuarioBastaSemArquivoDeCA) {
  RaizInstalada raiz;
  ASSERT_TRUE(raiz.Instalada());
  BackendLocal backend(Tls::Confiavel);
  ASSERT_TRUE(backend.Ativo());
  ClienteHTTP cliente;  // no CA file: the system's roots
  auto r = cliente.enviar(Cfg(backend.URL("aceitar")), Item());
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->Message, "marcação registrada");
  auto recebidas = backend.Recebidas();
  ASSERT_EQ(recebidas.size(), 1u);
  EXPECT_EQ(recebidas[0].metodo, "POST");
  EXPECT_EQ(recebidas[0].caminho, "/aceitar/independentes/ponto/api.php");
  EXPECT_EQ(recebidas[0].Cabecalho("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(recebidas[0].corpo,
            "acao=identificar_e_marcar&data_hora_offline=2026-12-14+17%3A30%3A12"
            "&matricula=a+b%3Ac%26d%3De%2Bf&pin=1+2%25%C3%A7&token=t%2Fok~._-+%C3%BC");
}

// Without the root, for a certificate signed by itself, and for another
// host name even from a trusted root, Windows refuses the peer. Wine's
// Schannel checks neither the chain against the stores nor the name, so
// there this is left to the checklist of a real Windows.
TEST(ConfiancaWindows, SemRaizAutoAssinadoOuNomeErradoRecusado) {
  if (apoio::SobWine()) {
    GTEST_SKIP() << "o Schannel do Wine não confere a cadeia nem o nome; "
                    "verificar no Windows (docs/verificacao-windows.md)";
  }
  for (Tls tls : {Tls::Confiavel, Tls::AutoAssinado, Tls::NomeErrado}) {
    SCOPED_TRACE(static_cast<int>(tls));
    std::optional<RaizInstalada> raiz;
    if (tls == Tls::NomeErrado) raiz.emplace();
    BackendLocal backend(tls);
    ASSERT_TRUE(backend.Ativo());
    ClienteHTTP cliente;
    auto r = cliente.enviar(Cfg(backend.URL("aceitar")), Item());
    EXPECT_FALSE(r.has_value());
    EXPECT_TRUE(backend.Recebidas().empty()) << "the request went to an unverified peer";
  }
}

}  // namespace
}  // namespace zunaro::sincronizacao
