// TLS connections (the terminal page's API).

#include <fmt/format.h>
#include <openssl/ssl.h>

#include "server/sessao.hpp"
#include "server/sessao_h2.hpp"

namespace zunaro::server::detalhe {

namespace {

// Protocols we speak, in order of preference, in the wire format of ALPN.
constexpr unsigned char kProtocolos[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int escolherProtocolo(SSL*, const unsigned char** escolhido, unsigned char* tamanho,
                      const unsigned char* oferecidos, unsigned int tamanhoOferecidos, void*) {
  unsigned char* saida = nullptr;
  if (SSL_select_next_proto(&saida, tamanho, kProtocolos, sizeof(kProtocolos), oferecidos,
                            tamanhoOferecidos) != OPENSSL_NPN_NEGOTIATED) {
    // Nothing in common: go on without ALPN rather than fail the handshake.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *escolhido = saida;
  return SSL_TLSEXT_ERR_OK;
}

// The TLS handshake of a new connection, within the handshake limit. ALPN
// then decides who serves it: the HTTP/2 session or the HTTP/1.1 one.
class Aperto final : public SessaoBase {
  using Fluxo = ssl::stream<tcp::socket>;

 public:
  Aperto(ServidorBase& servidor, tcp::socket socket, ssl::context& tls)
      : SessaoBase(servidor), fluxo_(std::move(socket), tls), timer_(fluxo_.get_executor()) {}

  void Iniciar() {
    net::dispatch(fluxo_.get_executor(), [self = eu()] { self->comecar(); });
  }
  // Once handed over, the shutdown speaks to the connection's new owner.
  void Encerrar() override {
    net::post(fluxo_.get_executor(), [self = eu()] {
      self->encerrando_ = true;
      if (auto s = self->sucessor_.lock()) return s->Encerrar();
      self->fechar();
    });
  }
  void Fechar() override {
    net::post(fluxo_.get_executor(), [self = eu()] {
      if (auto s = self->sucessor_.lock()) return s->Fechar();
      self->fechar();
    });
  }

 private:
  std::shared_ptr<Aperto> eu() { return std::static_pointer_cast<Aperto>(shared_from_this()); }

  void comecar() {
    timer_.expires_after(servidor_.limites().handshake);
    timer_.async_wait([self = eu()](boost::system::error_code ec) {
      if (!ec) self->fechar();
    });
    fluxo_.async_handshake(ssl::stream_base::server,
                           [self = eu()](boost::system::error_code ec) { self->apertado(ec); });
  }

  void apertado(boost::system::error_code ec) {
    if (fechado_) return;
    timer_.cancel();
    if (ec || encerrando_) return fechar();
    const unsigned char* alpn = nullptr;
    unsigned int tamanho = 0;
    SSL_get0_alpn_selected(fluxo_.native_handle(), &alpn, &tamanho);
    entregue_ = true;
    if (tamanho == 2 && alpn[0] == 'h' && alpn[1] == '2') {
      sucessor_ = NovaSessaoH2(servidor_, std::move(fluxo_));
    } else {
      auto s = std::make_shared<Sessao<true>>(servidor_, std::move(fluxo_));
      servidor_.registrar(s);
      s->Iniciar();
      sucessor_ = s;
    }
    // Registered before this one leaves, so the table is never empty in
    // between while a shutdown waits on it.
    desregistrar();
  }

  void fechar() {
    if (fechado_) return;
    fechado_ = true;
    timer_.cancel();
    if (!entregue_) {
      boost::system::error_code ec;
      fluxo_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      fluxo_.next_layer().close(ec);
    }
    desregistrar();
  }

  Fluxo fluxo_;
  net::steady_timer timer_;
  std::weak_ptr<SessaoBase> sucessor_;
  bool entregue_ = false;
  bool fechado_ = false;
  bool encerrando_ = false;
};

class ServidorTLS final : public ServidorBase {
 public:
  ServidorTLS(Handler handler, Limites limites, Trabalhadores& pool,
              std::shared_ptr<contexto::Contexto> raiz, std::unique_ptr<ssl::context> tls)
      : ServidorBase(std::move(handler), limites, pool, std::move(raiz)), tls_(std::move(tls)) {}
  ~ServidorTLS() override { liberar(); }

 private:
  void novaConexao(tcp::socket socket) override {
    auto s = std::make_shared<Aperto>(*this, std::move(socket), *tls_);
    registrar(s);
    s->Iniciar();
  }

  std::unique_ptr<ssl::context> tls_;
};

Resultado<std::unique_ptr<ssl::context>> contextoTLS(const tlsutil::ParDeChaves& par) {
  try {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
      return Falha("configurar versão mínima do TLS");
    }
    boost::system::error_code ec;
    ctx->use_certificate_chain(net::buffer(par.certificadoPem), ec);
    if (ec) return Falha(Erro::DoSistema(ec, "carregar certificado TLS"));
    ctx->use_private_key(net::buffer(par.chavePem), ssl::context::pem, ec);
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
                                                       const tlsutil::ParDeChaves& par) {
  auto tls = contextoTLS(par);
  if (!tls) return Falha(tls.error());
  return std::unique_ptr<Servidor>(std::make_unique<ServidorTLS>(std::move(handler), limites, pool,
                                                                 std::move(raiz), std::move(*tls)));
}

}  // namespace zunaro::server::detalhe
