#pragma once
// One connection of a listener, TLS or plain: reads requests with the
// listener's limits, hands each to the worker pool, and writes the answer
// back on the connection's strand.
//
// Reading is one pump of raw bytes into `entrada_`; the HTTP parser works on
// what has arrived. The pump keeps a read pending while a handler runs, so a
// client that goes away ends the request's context at once, and bytes of a
// next (pipelined) request simply wait in `entrada_`.
//
// Deadlines are per phase: handshake, headers and whole request count from
// the request's first byte (or the connection's start for its first request);
// the write limit counts from the moment the answer is ready, so a handler
// that legitimately runs long (a capture waits up to 20 s) still delivers its
// answer.

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "server/listener.hpp"
#include "server/roteador.hpp"

namespace zunaro::server::detalhe {

namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;

inline constexpr std::string_view kResposta400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
inline constexpr std::string_view kResposta431 =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";

template <bool kTLS>
class Sessao final : public SessaoEmStrand {
  using Fluxo = std::conditional_t<kTLS, ssl::stream<tcp::socket>, tcp::socket>;
  using Relogio = std::chrono::steady_clock;

 public:
  // Over TLS the stream arrives with its handshake done (ALPN chose
  // HTTP/1.1); the handshake is the TLS listener's.
  Sessao(ServidorBase& servidor, Fluxo&& fluxo)
      : SessaoEmStrand(servidor),
        fluxo_(std::move(fluxo)),
        timerLeitura_(fluxo_.get_executor()),
        timerEscrita_(fluxo_.get_executor()) {}

  ~Sessao() override { soltarContexto(); }

 private:
  enum class Estado { Ocioso, Lendo, Tratando, Escrevendo, Esgotando, Fechado };

  std::shared_ptr<Sessao> eu() { return std::static_pointer_cast<Sessao>(shared_from_this()); }
  tcp::socket& socket() {
    if constexpr (kTLS) {
      return fluxo_.next_layer();
    } else {
      return fluxo_;
    }
  }
  const Limites& lim() const { return servidor_.limites(); }
  net::any_io_executor executor() override { return fluxo_.get_executor(); }

  // ---- deadlines ----
  void armar(net::steady_timer& timer, unsigned& geracao, Relogio::time_point quando) {
    unsigned g = ++geracao;
    timer.expires_at(quando);
    timer.async_wait([self = eu(), &geracao, g](boost::system::error_code ec) {
      if (!ec && g == geracao) self->fechar();
    });
  }
  void desarmar(net::steady_timer& timer, unsigned& geracao) {
    ++geracao;
    timer.cancel();
  }

  // ---- life cycle ----
  void comecar() override {
    boost::system::error_code ec;
    auto l = socket().local_endpoint(ec);
    auto r = socket().remote_endpoint(ec);
    if (ec) return fechar();
    local_ = l.address().to_string() + ":" + std::to_string(l.port());
    remoto_ = r.address().to_string() + ":" + std::to_string(r.port());
    novaRequisicao(true);
  }

  void encerrar() override {
    encerrando_ = true;
    if (estado_ == Estado::Ocioso) fechar();
  }

  void fechar() override {
    if (estado_ == Estado::Fechado) return;
    estado_ = Estado::Fechado;
    desarmar(timerLeitura_, genLeitura_);
    desarmar(timerEscrita_, genEscrita_);
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
    if (ctx_) ctx_->Cancelar();
    soltarContexto();
    desregistrar();
  }

  void soltarContexto() {
    if (ctx_) {
      servidor_.raiz()->Remover(tokenRaiz_);
      ctx_.reset();
    }
  }

  // ---- reading ----
  void novaRequisicao(bool primeira) {
    if (encerrando_) return fechar();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(lim().limiteCabecalhos));
    parser_->body_limit(boost::none);
    parser_->eager(false);
    corpoGrande_ = false;
    primeira_ = primeira;
    if (primeira) {
      inicio_ = Relogio::now();
      armar(timerLeitura_, genLeitura_, inicio_ + lim().cabecalhos);
    } else {
      armar(timerLeitura_, genLeitura_, Relogio::now() + lim().ocioso);
    }
    if (entrada_.size() > 0) {
      comecarLeitura();
      return processar();
    }
    if (fimLeitura_) return fechar();
    estado_ = Estado::Ocioso;
    lerMais();
  }

  void comecarLeitura() {
    if (!primeira_) {
      inicio_ = Relogio::now();
      armar(timerLeitura_, genLeitura_, inicio_ + lim().cabecalhos);
    }
    estado_ = Estado::Lendo;
  }

  std::size_t limiteEntrada() const { return lim().limiteCabecalhos + sizeof(rascunho_); }

  void lerMais() {
    if (lendo_ || estado_ == Estado::Fechado || fimLeitura_) return;
    if (estado_ == Estado::Esgotando) {
      lendo_ = true;
      socket().async_read_some(
          net::buffer(rascunho_),
          [self = eu()](boost::system::error_code ec, std::size_t n) { self->aoLer(ec, n); });
      return;
    }
    if (entrada_.size() >= limiteEntrada()) return;
    lendo_ = true;
    fluxo_.async_read_some(
        net::buffer(rascunho_),
        [self = eu()](boost::system::error_code ec, std::size_t n) { self->aoLer(ec, n); });
  }

  void aoLer(boost::system::error_code ec, std::size_t n) {
    lendo_ = false;
    if (estado_ == Estado::Fechado) return;
    if (ec) fimLeitura_ = true;
    if (estado_ == Estado::Esgotando) {
      if (fimLeitura_) return fechar();
      return lerMais();
    }
    if (n > 0) {
      auto destino = entrada_.prepare(n);
      std::memcpy(destino.data(), rascunho_.data(), n);
      entrada_.commit(n);
    }
    switch (estado_) {
      case Estado::Ocioso:
        if (entrada_.size() == 0) return fechar();
        comecarLeitura();
        return processar();
      case Estado::Lendo:
        return processar();
      case Estado::Tratando:
      case Estado::Escrevendo:
        // The client went away (or half-closed) while its answer was being
        // made: whoever waits on the request's behalf may stop.
        if (fimLeitura_) {
          if (ctx_) ctx_->Cancelar();
        } else {
          lerMais();
        }
        return;
      default:
        return;
    }
  }

  void processar() {
    while (estado_ == Estado::Lendo) {
      auto& p = *parser_;
      if (p.is_done()) return despachar();
      if (entrada_.size() == 0) break;
      boost::beast::error_code ec;
      const bool cabecalhoAntes = p.is_header_done();
      std::size_t n = p.put(entrada_.data(), ec);
      entrada_.consume(n);
      if (ec == http::error::need_more) {
        if (n == 0) break;
        continue;
      }
      if (!cabecalhoAntes && ec == http::error::header_limit) return responderFixo(kResposta431);
      if (cabecalhoAntes && ec == http::error::body_limit) {
        corpoGrande_ = true;
        return despachar();
      }
      if (ec) return responderFixo(kResposta400);
      if (!cabecalhoAntes && p.is_header_done()) {
        // Larger than the route may take: the handler is told so, and the
        // body is not read.
        if (auto tamanho = p.content_length(); tamanho && *tamanho > lim().limiteCorpo) {
          corpoGrande_ = true;
          return despachar();
        }
        p.body_limit(lim().limiteCorpo);
        p.eager(true);
        armar(timerLeitura_, genLeitura_, inicio_ + lim().requisicao);
      }
    }
    if (estado_ != Estado::Lendo) return;
    if (fimLeitura_) return fechar();
    lerMais();
  }

  // ---- handing over ----
  void despachar() {
    desarmar(timerLeitura_, genLeitura_);
    estado_ = Estado::Tratando;
    auto& msg = parser_->get();
    Requisicao req;
    req.metodo = std::string(msg.method_string());
    req.alvo = std::string(msg.target());
    if (!dividirAlvo(req.alvo, req.caminho, req.consulta)) return responderFixo(kResposta400);
    for (const auto& campo : msg) {
      req.cabecalhos.Adicionar(campo.name_string(), campo.value());
    }
    if (corpoGrande_) {
      req.corpoGrandeDemais = true;
    } else {
      req.corpo = std::move(msg.body());
    }
    req.enderecoLocal = local_;
    req.enderecoRemoto = remoto_;
    head_ = req.metodo == "HEAD";
    versao_ = msg.version();
    fecharDepois_ = !msg.keep_alive() || corpoGrande_ || encerrando_;
    parser_.reset();

    ctx_ = contexto::Contexto::Novo();
    std::weak_ptr<contexto::Contexto> fraco = ctx_;
    tokenRaiz_ = servidor_.raiz()->AoTerminar([fraco] {
      if (auto c = fraco.lock()) c->Cancelar();
    });
    if (fimLeitura_) ctx_->Cancelar();
    req.contexto = ctx_;

    // The rest of an oversized body is never read; the connection closes
    // after the answer.
    if (!corpoGrande_) lerMais();

    servidor_.pool().Executar([self = eu(), req = std::move(req)]() mutable {
      auto w = std::make_shared<Resposta>();
      self->servidor_.handler()(*w, req);
      req = Requisicao{};
      auto executor = self->fluxo_.get_executor();
      net::post(executor, [self = std::move(self), w = std::move(w)] { self->escrever(*w); });
    });
  }

  // ---- writing ----
  void escrever(Resposta& w) {
    if (estado_ == Estado::Fechado) return;
    soltarContexto();
    estado_ = Estado::Escrevendo;
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(versao_);
    const unsigned status =
        (w.status >= 100 && w.status <= 999) ? static_cast<unsigned>(w.status) : 500u;
    res->result(status);
    for (const auto& [nome, valor] : w.cabecalhos.Todos()) res->insert(nome, valor);
    res->erase(http::field::content_length);
    res->erase(http::field::transfer_encoding);
    const bool semCorpo = status / 100 == 1 || status == 204 || status == 304;
    if (!semCorpo) {
      res->set(http::field::content_length, std::to_string(w.corpo.size()));
      if (!head_) res->body() = std::move(w.corpo);
    }
    fecharDepois_ = fecharDepois_ || encerrando_;
    res->keep_alive(!fecharDepois_);
    armar(timerEscrita_, genEscrita_, Relogio::now() + lim().escrita);
    http::async_write(fluxo_, *res, [self = eu(), res](boost::system::error_code ec, std::size_t) {
      self->aposEscrever(ec);
    });
  }

  void responderFixo(std::string_view texto) {
    desarmar(timerLeitura_, genLeitura_);
    estado_ = Estado::Escrevendo;
    fecharDepois_ = true;
    armar(timerEscrita_, genEscrita_, Relogio::now() + lim().escrita);
    net::async_write(
        fluxo_, net::buffer(texto.data(), texto.size()),
        [self = eu()](boost::system::error_code ec, std::size_t) { self->aposEscrever(ec); });
  }

  void aposEscrever(boost::system::error_code ec) {
    if (estado_ == Estado::Fechado) return;
    desarmar(timerEscrita_, genEscrita_);
    if (ec) return fechar();
    if (fecharDepois_ || encerrando_) return esgotar();
    novaRequisicao(false);
  }

  // Half-close and read away what the client still sends, so the answer is
  // not lost to a reset when the socket closes with unread bytes.
  void esgotar() {
    estado_ = Estado::Esgotando;
    entrada_.clear();
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_send, ec);
    if (fimLeitura_) return fechar();
    armar(timerLeitura_, genLeitura_, Relogio::now() + lim().esgotar);
    lerMais();
  }

  Fluxo fluxo_;
  net::steady_timer timerLeitura_;
  net::steady_timer timerEscrita_;
  unsigned genLeitura_ = 0;
  unsigned genEscrita_ = 0;
  Estado estado_ = Estado::Ocioso;

  std::string local_, remoto_;
  std::array<char, 16384> rascunho_{};
  boost::beast::flat_buffer entrada_;
  bool lendo_ = false;
  bool fimLeitura_ = false;

  std::optional<http::request_parser<http::string_body>> parser_;
  Relogio::time_point inicio_{};
  bool primeira_ = true;
  bool corpoGrande_ = false;

  std::shared_ptr<contexto::Contexto> ctx_;
  std::uint64_t tokenRaiz_ = 0;
  bool head_ = false;
  unsigned versao_ = 11;
  bool fecharDepois_ = false;
  bool encerrando_ = false;
};

}  // namespace zunaro::server::detalhe
