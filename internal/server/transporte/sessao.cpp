// One HTTP/2 connection over the API listener's TLS stream. The HTTP/2 work
// is ConexaoH2's; this file moves its bytes, sleeps until its next deadline
// and runs each request's handler on the worker pool, never on an I/O thread.
//
// One read is always pending, so a client that goes away cancels the
// contexts of its requests at once. One write at a time; what the session
// produces meanwhile waits in nghttp2's queue.

#include "server/sessao_h2.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "server/h2.hpp"

namespace zunaro::server::detalhe {

namespace ssl = boost::asio::ssl;

namespace {

class SessaoH2 final : public SessaoEmStrand {
  using Relogio = std::chrono::steady_clock;

 public:
  SessaoH2(ServidorBase& servidor, ssl::stream<tcp::socket>&& fluxo)
      : SessaoEmStrand(servidor), fluxo_(std::move(fluxo)), timer_(fluxo_.get_executor()) {}

 private:
  std::shared_ptr<SessaoH2> eu() { return std::static_pointer_cast<SessaoH2>(shared_from_this()); }
  tcp::socket& socket() { return fluxo_.next_layer(); }
  net::any_io_executor executor() override { return fluxo_.get_executor(); }

  void comecar() override {
    boost::system::error_code ec;
    auto l = socket().local_endpoint(ec);
    auto r = socket().remote_endpoint(ec);
    if (ec) return fechar();
    auto h2 = ConexaoH2::Nova(
        servidor_.limites(), servidor_.raiz(),
        [this](std::int32_t id, Requisicao req) { pedir(id, std::move(req)); },
        l.address().to_string() + ":" + std::to_string(l.port()),
        r.address().to_string() + ":" + std::to_string(r.port()), Relogio::now());
    if (!h2) {
      fmt::print(stderr, "servidor: {}\n", h2.error().Mensagem());
      return fechar();
    }
    h2_ = std::move(*h2);
    if (encerrando_) h2_->Encerrar();
    bombear();
  }

  void encerrar() override {
    encerrando_ = true;
    if (!h2_ || fechado_) return;
    h2_->Encerrar();
    bombear();
  }

  void fechar() override {
    if (fechado_) return;
    fechado_ = true;
    timer_.cancel();
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
    if (h2_) h2_->CancelarTudo();
    desregistrar();
  }

  void pedir(std::int32_t id, Requisicao req) {
    servidor_.pool().Executar([self = eu(), id, req = std::move(req)]() mutable {
      auto w = std::make_shared<Resposta>();
      self->servidor_.handler()(*w, req);
      req = Requisicao{};
      auto executor = self->fluxo_.get_executor();
      net::post(executor, [self = std::move(self), id, w = std::move(w)] {
        if (self->fechado_) return;
        self->h2_->Responder(id, std::move(*w), Relogio::now());
        self->bombear();
      });
    });
  }

  // After every event: send what is ready, keep a read pending, close when
  // the session is done, sleep until the next deadline.
  void bombear() {
    if (fechado_) return;
    if (!escrevendo_) {
      saida_.clear();
      h2_->Produzir(saida_, 64 * 1024, Relogio::now());
      if (!saida_.empty()) {
        escrevendo_ = true;
        net::async_write(fluxo_, net::buffer(saida_),
                         [self = eu()](boost::system::error_code ec, std::size_t) {
                           self->escrevendo_ = false;
                           if (self->fechado_) return;
                           if (ec) return self->fechar();
                           self->bombear();
                         });
      }
    }
    if (!escrevendo_ && h2_->Terminada()) return fechar();
    if (!lendo_ && !fimLeitura_) ler();
    const auto prazo = h2_->ProximoPrazo();
    if (prazo != prazoArmado_) {
      prazoArmado_ = prazo;
      timer_.expires_at(prazo);
      timer_.async_wait([self = eu()](boost::system::error_code ec) {
        if (ec || self->fechado_) return;
        self->prazoArmado_ = Relogio::time_point::min();
        self->h2_->Vencer(Relogio::now());
        self->bombear();
      });
    }
  }

  void ler() {
    lendo_ = true;
    fluxo_.async_read_some(
        net::buffer(entrada_), [self = eu()](boost::system::error_code ec, std::size_t n) {
          self->lendo_ = false;
          if (self->fechado_) return;
          if (ec) {
            // Gone (or half-closed): nobody is left to answer.
            self->fimLeitura_ = true;
            return self->fechar();
          }
          self->h2_->Receber(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(self->entrada_.data()), n),
                             Relogio::now());
          self->bombear();
        });
  }

  ssl::stream<tcp::socket> fluxo_;
  net::steady_timer timer_;
  Relogio::time_point prazoArmado_ = Relogio::time_point::min();
  std::unique_ptr<ConexaoH2> h2_;
  std::array<char, 16384> entrada_{};
  std::string saida_;
  bool lendo_ = false;
  bool escrevendo_ = false;
  bool fimLeitura_ = false;
  bool fechado_ = false;
  bool encerrando_ = false;
};

}  // namespace

std::shared_ptr<SessaoBase> NovaSessaoH2(ServidorBase& servidor, ssl::stream<tcp::socket>&& fluxo) {
  auto s = std::make_shared<SessaoH2>(servidor, std::move(fluxo));
  servidor.registrar(s);
  s->Iniciar();
  return s;
}

}  // namespace zunaro::server::detalhe
