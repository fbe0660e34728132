// One connection of a listener: a byte pump between the stream and the
// connection's protocol core. The core does the HTTP work; this file moves
// its bytes, sleeps until its next deadline and runs each request's handler
// on the worker pool, unless it answers from memory and never waits
// (Limites::imediato).
//
// One read is pending whenever the core wants one, so a client that goes
// away cancels the contexts of its requests at once. One write at a time;
// what the core produces meanwhile waits in it. Everything runs on the
// stream's strand: the I/O context the connection was given, which one
// thread runs.

#include "server/transporte/sessao.hpp"

#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "server/transporte/h1.hpp"
#include "server/transporte/h2.hpp"

namespace zunaro::server::detalhe {

namespace ssl = boost::asio::ssl;

namespace {

// What one write takes from the core at most.
constexpr std::size_t kBlocoDeEscrita = 64 * 1024;

std::string texto(const tcp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

template <bool kTLS>
class Sessao final : public SessaoEmStrand {
  using Fluxo = std::conditional_t<kTLS, ssl::stream<tcp::socket>, tcp::socket>;
  using Relogio = std::chrono::steady_clock;

 public:
  Sessao(ServidorBase& servidor, Fluxo&& fluxo)
      : SessaoEmStrand(servidor), fluxo_(std::move(fluxo)), timer_(fluxo_.get_executor()) {}

 private:
  std::shared_ptr<Sessao> eu() { return std::static_pointer_cast<Sessao>(shared_from_this()); }
  tcp::socket& socket() {
    if constexpr (kTLS) {
      return fluxo_.next_layer();
    } else {
      return fluxo_;
    }
  }
  net::any_io_executor executor() override { return fluxo_.get_executor(); }

  // ---- life cycle ----
  void comecar() override {
    if (fechado_) return;
    boost::system::error_code ec;
    auto l = socket().local_endpoint(ec);
    auto r = socket().remote_endpoint(ec);
    if (ec) return fechar();
    local_ = texto(l);
    remoto_ = texto(r);
    if constexpr (kTLS) {
      armar(Relogio::now() + servidor_.limites().handshake);
      fluxo_.async_handshake(ssl::stream_base::server,
                             [self = eu()](boost::system::error_code e) { self->apertado(e); });
    } else {
      proto_ = ConexaoH1::Nova(servidor_.limites(), servidor_.raiz(), aoPedir(), local_, remoto_,
                               Relogio::now());
      bombear();
    }
  }

  // ALPN decides who serves the connection: HTTP/2 or HTTP/1.1.
  void apertado(boost::system::error_code ec) {
    if (fechado_) return;
    if (ec || encerrando_) return fechar();
    if constexpr (kTLS) {
      const unsigned char* alpn = nullptr;
      unsigned int tamanho = 0;
      SSL_get0_alpn_selected(fluxo_.native_handle(), &alpn, &tamanho);
      if (tamanho == 2 && alpn[0] == 'h' && alpn[1] == '2') {
        auto h2 = ConexaoH2::Nova(servidor_.limites(), servidor_.raiz(), aoPedir(), local_, remoto_,
                                  Relogio::now());
        if (!h2) {
          servidor_.log().Error("servidor: {}", h2.error().Mensagem());
          return fechar();
        }
        proto_ = std::move(*h2);
      } else {
        proto_ = ConexaoH1::Nova(servidor_.limites(), servidor_.raiz(), aoPedir(), local_, remoto_,
                                 Relogio::now());
      }
    }
    bombear();
  }

  void encerrar() override {
    encerrando_ = true;
    if (fechado_) return;
    // Still in the TLS handshake: nothing begun that would need finishing.
    if (!proto_) return fechar();
    proto_->Encerrar();
    bombear();
  }

  void fechar() override {
    if (fechado_) return;
    fechado_ = true;
    timer_.cancel();
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
    if (proto_) proto_->CancelarTudo();
    desregistrar();
  }

  // ---- requests ----
  Protocolo::AoPedir aoPedir() {
    return [this](std::int32_t id, Requisicao&& req) { pedir(id, std::move(req)); };
  }

  void pedir(std::int32_t id, Requisicao&& req) {
    const auto& imediato = servidor_.limites().imediato;
    if (imediato && imediato(req)) {
      // Answered on this strand by the pump, once the core's current call
      // has returned: no hop to a worker thread and back, and no trip
      // through the scheduler either.
      imediatos_.emplace_back(id, std::move(req), false);
      return;
    }
    std::function<void()> tarefa = Tarefa{eu(), id, std::move(req)};
    if (servidor_.pool().Executar(tarefa)) return;
    // Every worker busy and the wait line full: answered here, after the
    // core's call as above, without running the handler.
    imediatos_.emplace_back(id, std::move(tarefa.target<Tarefa>()->req), true);
  }

  // A request's handler on a worker thread. A named type rather than a
  // lambda, so that a request the pool refuses can be taken back out of it.
  struct Tarefa {
    std::shared_ptr<Sessao> self;
    std::int32_t id;
    Requisicao req;

    void operator()() {
      auto w = std::make_shared<Resposta>();
      self->servidor_.handler()(*w, req);
      req = Requisicao{};
      auto executor = self->fluxo_.get_executor();
      net::post(executor, [self = std::move(self), id = id, w = std::move(w)] {
        if (self->fechado_) return;
        self->proto_->Responder(id, std::move(*w), Relogio::now());
        self->bombear();
      });
    }
  };

  // ---- the pump ----
  // After every event: close when the core says so, send what is ready,
  // half-close once the last answer is out, keep a read pending, sleep
  // until the next deadline.
  void bombear() {
    if (fechado_) return;
    if (proto_->Abortada()) return fechar();
    atenderImediatos();
    if (!escrevendo_) {
      saida_.clear();
      proto_->Produzir(saida_, kBlocoDeEscrita, Relogio::now());
      if (!saida_.empty()) {
        escrevendo_ = true;
        net::async_write(fluxo_, net::buffer(saida_),
                         [self = eu()](boost::system::error_code ec, std::size_t) {
                           self->escrevendo_ = false;
                           if (self->fechado_) return;
                           if (ec) return self->fechar();
                           self->proto_->Escrito(Relogio::now());
                           self->bombear();
                         });
      }
    }
    if (!escrevendo_) {
      if (proto_->Terminada()) return fechar();
      if (proto_->Esgotar() && !meioFechado_) {
        meioFechado_ = true;
        boost::system::error_code ec;
        socket().shutdown(tcp::socket::shutdown_send, ec);
      }
    }
    if (!lendo_ && !fimLeitura_ && proto_->QuerLer()) ler();
    armar(proto_->ProximoPrazo());
  }

  // Every core call that can hand over a request is followed by the pump,
  // so nothing waits here beyond the end of the current event.
  void atenderImediatos() {
    // Indexed: answering may hand over a request that waited behind.
    for (std::size_t i = 0; i < imediatos_.size(); ++i) {
      const std::int32_t id = imediatos_[i].id;
      const bool recusado = imediatos_[i].recusado;
      const Requisicao req = std::move(imediatos_[i].req);
      Resposta w;
      if (!recusado) {
        servidor_.handler()(w, req);
      } else if (const auto& lotado = servidor_.limites().lotado) {
        lotado(w, req);
      } else {
        responderErro(w, "503 Service Unavailable", 503);
      }
      proto_->Responder(id, std::move(w), Relogio::now());
    }
    imediatos_.clear();
  }

  void ler() {
    lendo_ = true;
    auto lido = [self = eu()](boost::system::error_code ec, std::size_t n) { self->lido(ec, n); };
    // Once half-closed, what the client still sends is read away below TLS:
    // it is no longer anybody's request.
    if (meioFechado_) {
      socket().async_read_some(net::buffer(entrada_), std::move(lido));
    } else {
      fluxo_.async_read_some(net::buffer(entrada_), std::move(lido));
    }
  }

  void lido(boost::system::error_code ec, std::size_t n) {
    lendo_ = false;
    if (fechado_) return;
    const auto agora = Relogio::now();
    if (n > 0 && !meioFechado_) {
      proto_->Receber(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(entrada_.data()), n),
          agora);
    }
    if (ec) {
      fimLeitura_ = true;
      proto_->FimDaEntrada(agora);
    }
    bombear();
  }

  // ---- deadlines ----
  // The deadline moves with every request (reading, writing, idle), nearly
  // always to a later time; re-arming the timer each time would cost a
  // cancellation and a new wait per request. So the timer is only brought
  // forward: when it fires before the core's deadline it sleeps again
  // until then.
  void armar(Relogio::time_point prazo) {
    if (prazo == Relogio::time_point::max()) return;
    if (armado_ && prazoArmado_ <= prazo) return;
    armado_ = true;
    prazoArmado_ = prazo;
    const std::uint64_t geracao = ++geracao_;
    timer_.expires_at(prazo);
    timer_.async_wait([self = eu(), geracao](boost::system::error_code ec) {
      // A wait replaced by an earlier one, even if it had already expired.
      if (geracao != self->geracao_) return;
      self->armado_ = false;
      if (ec || self->fechado_) return;
      self->vencer();
    });
  }

  void vencer() {
    // The TLS handshake took too long.
    if (!proto_) return fechar();
    const auto agora = Relogio::now();
    const auto prazo = proto_->ProximoPrazo();
    if (agora < prazo) return armar(prazo);
    proto_->Vencer(agora);
    bombear();
  }

  Fluxo fluxo_;
  net::steady_timer timer_;
  Relogio::time_point prazoArmado_{};
  bool armado_ = false;
  std::uint64_t geracao_ = 0;
  std::unique_ptr<Protocolo> proto_;
  // Requests answered on this strand: immediate ones by the handler, and
  // those the pool refused (`recusado`) by Limites::lotado.
  struct Imediato {
    std::int32_t id;
    Requisicao req;
    bool recusado;
  };
  std::vector<Imediato> imediatos_;
  std::string local_, remoto_;
  std::array<char, kBlocoDeLeitura> entrada_{};
  std::string saida_;
  bool lendo_ = false;
  bool escrevendo_ = false;
  bool fimLeitura_ = false;
  bool meioFechado_ = false;
  bool fechado_ = false;
  bool encerrando_ = false;
};

}  // namespace

void NovaSessaoHTTP(ServidorBase& servidor, tcp::socket socket) {
  auto s = std::make_shared<Sessao<false>>(servidor, std::move(socket));
  servidor.registrar(s);
  s->Iniciar();
}

void NovaSessaoTLS(ServidorBase& servidor, tcp::socket socket, ssl::context& tls) {
  auto s =
      std::make_shared<Sessao<true>>(servidor, ssl::stream<tcp::socket>(std::move(socket), tls));
  servidor.registrar(s);
  s->Iniciar();
}

}  // namespace zunaro::server::detalhe
