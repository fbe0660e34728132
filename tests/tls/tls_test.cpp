// The TLS stack the local service is built on (OpenSSL under Asio), on its
// own: a P-256 certificate made in memory, a real handshake over loopback
// sockets, and the client's verification of the server. On Windows this is
// the OpenSSL of the cross build's prefix, running under Wine in the tests.

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

struct LiberaChave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LiberaX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using Chave = std::unique_ptr<EVP_PKEY, LiberaChave>;
using Certificado = std::unique_ptr<X509, LiberaX509>;

struct Identidade {
  Chave chave;
  Certificado certificado;
};

// A self-signed P-256 certificate for `ip`, valid from now for a day.
Identidade gerarIdentidade(const char* ip) {
  Identidade id{Chave(EVP_EC_gen("P-256")), Certificado(X509_new())};
  if (!id.chave || !id.certificado) return {};
  X509* x = id.certificado.get();
  X509_set_version(x, 2);
  std::array<unsigned char, 16> serial{};
  if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) return {};
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 60 * 60);
  X509_NAME* nome = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip),
                             -1, -1, 0);
  X509_set_issuer_name(x, nome);
  X509_set_pubkey(x, id.chave.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const std::string san = std::string("IP:") + ip;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  if (ext == nullptr) return {};
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  if (X509_sign(x, id.chave.get(), EVP_sha256()) == 0) return {};
  return id;
}

struct Resultado {
  boost::system::error_code erroCliente;
  boost::system::error_code erroServidor;
  long verificacao = X509_V_OK;
  std::string versao;
  std::string pedido;
  std::string resposta;
};

// One connection on loopback: the server presents `servidor`; the client
// trusts it as its anchor when `confiar`, and expects it to name `esperado`.
Resultado conversar(const Identidade& servidor, bool confiar, const char* esperado) {
  Resultado r;
  ssl::context servidorCtx(ssl::context::tls_server);
  SSL_CTX_use_certificate(servidorCtx.native_handle(), servidor.certificado.get());
  SSL_CTX_use_PrivateKey(servidorCtx.native_handle(), servidor.chave.get());
  ssl::context clienteCtx(ssl::context::tls_client);
  clienteCtx.set_verify_mode(ssl::verify_peer);
  if (confiar) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(clienteCtx.native_handle()),
                        servidor.certificado.get());
  }

  asio::io_context io;
  tcp::acceptor aceitador(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  r.pedido.resize(4);
  std::thread lado([&] {
    tcp::socket socket(io);
    aceitador.accept(socket, r.erroServidor);
    if (r.erroServidor) return;
    ssl::stream<tcp::socket> fluxo(std::move(socket), servidorCtx);
    fluxo.handshake(ssl::stream_base::server, r.erroServidor);
    if (!r.erroServidor) asio::read(fluxo, asio::buffer(r.pedido), r.erroServidor);
    if (!r.erroServidor) {
      asio::write(fluxo, asio::buffer(std::string_view("pong")), r.erroServidor);
    }
  });

  r.resposta.resize(4);
  {
    ssl::stream<tcp::socket> fluxo(io, clienteCtx);
    fluxo.lowest_layer().connect(aceitador.local_endpoint(), r.erroCliente);
    if (!r.erroCliente &&
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(fluxo.native_handle()), esperado) != 1) {
      r.erroCliente = asio::error::invalid_argument;
    }
    if (!r.erroCliente) fluxo.handshake(ssl::stream_base::client, r.erroCliente);
    r.verificacao = SSL_get_verify_result(fluxo.native_handle());
    if (!r.erroCliente) {
      r.versao = SSL_get_version(fluxo.native_handle());
      asio::write(fluxo, asio::buffer(std::string_view("ping")), r.erroCliente);
    }
    if (!r.erroCliente) asio::read(fluxo, asio::buffer(r.resposta), r.erroCliente);
  }
  lado.join();
  return r;
}

TEST(Tls, HandshakeEmLoopbackVerificaOServidor) {
  // The agent never reads an openssl.cnf; neither does this test.
  ASSERT_EQ(OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr), 1);
  const Identidade servidor = gerarIdentidade("127.0.0.1");
  ASSERT_TRUE(servidor.chave && servidor.certificado);

  struct Caso {
    const char* nome;
    bool confiar;
    const char* esperado;
    bool aceito;
  };
  for (const Caso& caso :
       {Caso{"confiavel", true, "127.0.0.1", true}, Caso{"sem_ancora", false, "127.0.0.1", false},
        Caso{"outro_endereco", true, "127.0.0.2", false}}) {
    SCOPED_TRACE(caso.nome);
    const Resultado r = conversar(servidor, caso.confiar, caso.esperado);
    if (caso.aceito) {
      EXPECT_FALSE(r.erroCliente) << r.erroCliente.message();
      EXPECT_FALSE(r.erroServidor) << r.erroServidor.message();
      EXPECT_EQ(r.versao, "TLSv1.3");
      EXPECT_EQ(r.pedido, "ping");
      EXPECT_EQ(r.resposta, "pong");
    } else {
      EXPECT_TRUE(r.erroCliente);
      EXPECT_NE(r.verificacao, X509_V_OK);
      EXPECT_TRUE(r.erroServidor);
    }
  }
}

#ifdef _WIN32
// The folders this OpenSSL would read a configuration from or load engines
// and provider modules from must be ones only an administrator can create:
// Windows takes a Unix-style default for a folder on the current drive.
TEST(TlsWindows, PastasDoOpenSSLSoOAdministradorCria) {
  for (int tipo : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
    const std::string texto = OpenSSL_version(tipo);
    EXPECT_NE(texto.find("\"C:/Windows/System32/"), std::string::npos) << texto;
  }
}
#endif

}  // namespace
