// TLS connections (the terminal page's API).

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include "server/transporte/sessao.hpp"

namespace zunaro::server::detalhe {

namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2 suites: forward secrecy and authenticated encryption only (no CBC,
// no static RSA key exchange). TLS 1.3 has only such suites and keeps the
// library's list.
constexpr const char* kCifrasTLS12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Protocols we speak, in order of preference, in the wire format of ALPN.
constexpr unsigned char kProtocolos[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// ALPN callback, run during the handshake. Our list is passed first, so our order decides: a
// client offering http/1.1 and then h2 gets h2. With no match the session later sees an empty
// selection and speaks HTTP/1.1.
int escolherProtocolo(SSL*, const unsigned char** escolhido, unsigned char* tamanho,
                      const unsigned char* oferecidos, unsigned int tamanhoOferecidos, void*) {
  // A separate pointer is needed because OpenSSL's helper wants a non-const output. It also keeps
  // escolhido untouched when nothing matches, since the helper sets its output even then.
  unsigned char* saida = nullptr;
  if (SSL_select_next_proto(&saida, tamanho, kProtocolos, sizeof(kProtocolos), oferecidos,
                            tamanhoOferecidos) != OPENSSL_NPN_NEGOTIATED) {
    // Nothing in common: go on without ALPN rather than fail the handshake.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *escolhido = saida;
  return SSL_TLSEXT_ERR_OK;
}

class ServidorTLS final : public ServidorBase {
 public:
  ServidorTLS(Handler handler, Limites limites, Trabalhadores& pool,
              std::shared_ptr<contexto::Contexto> raiz, std::unique_ptr<ssl::context> tls)
      : ServidorBase(std::move(handler), limites, pool, std::move(raiz)), tls_(std::move(tls)) {}
  // Members are destroyed after this body, so the connections are released while the TLS context
  // their streams were built from still exists.
  ~ServidorTLS() override { liberar(); }

 private:
  void novaConexao(tcp::socket socket) override { NovaSessaoTLS(*this, std::move(socket), *tls_); }

  std::unique_ptr<ssl::context> tls_;
};

// Builds the context every connection of the listener shares, or returns the first error. Failures
// come in three forms: OpenSSL calls that do not return 1, Asio calls that fill ec, and exceptions
// such as the one the context's constructor may throw.
Resultado<std::unique_ptr<ssl::context>> contextoTLS(std::string_view certificadoPem,
                                                     std::string_view chavePem) {
  try {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
      return Falha("configurar versão mínima do TLS");
    }
    // Fails only when the library can use none of the listed suites; a single unavailable one is
    // skipped.
    if (SSL_CTX_set_cipher_list(ctx->native_handle(), kCifrasTLS12) != 1) {
      return Falha("configurar as cifras do TLS 1.2");
    }
    boost::system::error_code ec;
    // The size is passed explicitly, so the PEM text needs no terminating zero. The certificate
    // goes in before the key so that OpenSSL can compare the two: a key that does not belong to it
    // is reported below, at startup, rather than in handshakes.
    ctx->use_certificate_chain(net::buffer(certificadoPem.data(), certificadoPem.size()), ec);
    if (ec) return Falha(Erro::DoSistema(ec, "carregar certificado TLS"));
    ctx->use_private_key(net::buffer(chavePem.data(), chavePem.size()), ssl::context::pem, ec);
    if (ec) return Falha(Erro::DoSistema(ec, "carregar chave TLS"));
    SSL_CTX_set_alpn_select_cb(ctx->native_handle(), escolherProtocolo, nullptr);
    return ctx;
  } catch (const std::exception& e) {
    return Falha(fmt::format("criar contexto TLS: {}", e.what()));
  }
}

}  // namespace

Resultado<std::unique_ptr<Servidor>> NovoServidorHTTPS(Handler handler, Limites limites,
                                                       Trabalhadores& pool,
                                                       std::shared_ptr<contexto::Contexto> raiz,
                                                       std::string_view certificadoPem,
                                                       std::string_view chavePem) {
  // The context comes first, so a bad certificate or key returns its error before any server is
  // created.
  auto tls = contextoTLS(certificadoPem, chavePem);
  if (!tls) return Falha(tls.error());
  return std::unique_ptr<Servidor>(std::make_unique<ServidorTLS>(std::move(handler), limites, pool,
                                                                 std::move(raiz), std::move(*tls)));
}

}  // namespace zunaro::server::detalhe
