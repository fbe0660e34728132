#include "server/transporte/listener.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>
#include <vector>

namespace zunaro::server::detalhe {

SessaoBase::~SessaoBase() {
  desregistrar();
}

void SessaoBase::desregistrar() {
  if (registrada_) {
    registrada_ = false;
    servidor_.desregistrar(*this);
  }
}

ServidorBase::ServidorBase(Handler handler, Limites limites, Trabalhadores& pool,
                           std::shared_ptr<contexto::Contexto> raiz)
    : handler_(std::move(handler)), limites_(limites), pool_(pool), raiz_(std::move(raiz)) {
  for (unsigned i = 0; i < std::max(1u, limites_.threadsIO); ++i) {
    contextos_.push_back(std::make_unique<ContextoIO>());
  }
  estrandeAceite_.emplace(net::make_strand(*contextos_.front()));
  // One thread answers a burst of new connections in a few milliseconds;
  // a second keeps one slow answer from holding up the rest.
  if (limites_.admitir) {
    admissao_ = std::make_unique<Trabalhadores>(
        [this](std::string_view linha) { log().Error("{}", linha); }, 1, 2,
        std::max<std::size_t>(1, limites_.maximoConexoes));
  }
  // The others run until shutdown even while they hold no connection.
  for (std::size_t i = 1; i < contextos_.size(); ++i) {
    manterOutros_.push_back(net::make_work_guard(*contextos_[i]));
  }
}

ServidorBase::~ServidorBase() {
  liberar();
}

void ServidorBase::liberar() {
  // A question being answered ends first; those still waiting are dropped
  // and their sockets close with them.
  admissao_.reset();
  aceitador_.reset();
  pausaAceite_.reset();
  estrandeAceite_.reset();
  manterOutros_.clear();
  // What one context still holds may belong to another (an accept queued
  // on the first holds the socket made for the next connection's context),
  // so everything queued goes while every context still exists.
  for (auto& contexto : contextos_) contexto->Desligar();
  contextos_.clear();
}

void ServidorBase::registrar(const std::shared_ptr<SessaoBase>& s) {
  std::lock_guard trava(mutex_);
  s->id_ = proximoId_++;
  s->registrada_ = true;
  sessoes_.emplace(s->id_, s);
}

bool ServidorBase::lotado() {
  std::lock_guard trava(mutex_);
  return sessoes_.size() >= limites_.maximoConexoes;
}

void ServidorBase::desregistrar(SessaoBase& s) {
  std::lock_guard trava(mutex_);
  sessoes_.erase(s.id_);
  if (sessoes_.empty()) semSessoes_.notify_all();
}

namespace {

std::string texto(const tcp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

Resultado<std::uint16_t> lerPorta(std::string_view texto) {
  std::uint16_t n = 0;
  auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size()) {
    return Falha(fmt::format("listen tcp 127.0.0.1:{}: porta inválida", texto));
  }
  return n;
}

// Linux: reuse_address only lets a restarted agent bind past its old
// connections in TIME_WAIT; a port someone listens on stays theirs. Windows
// gives SO_REUSEADDR another meaning (a second process may bind the very
// port we listen on and take our connections), so there the port is held
// exclusively instead.
#ifdef _WIN32
using OpcaoDeEndereco = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
OpcaoDeEndereco opcaoDeEndereco() {
  return OpcaoDeEndereco(true);
}
#else
net::socket_base::reuse_address opcaoDeEndereco() {
  return net::socket_base::reuse_address(true);
}
#endif

}  // namespace

Status ServidorBase::Servir(std::string_view porta) {
  auto numero = lerPorta(porta);
  if (!numero) return Falha(numero.error());
  {
    std::lock_guard trava(mutex_);
    if (encerrado_) return {};
  }
  const std::string operacao = fmt::format("listen tcp 127.0.0.1:{}", porta);
  tcp::acceptor aceitador(*estrandeAceite_);
  boost::system::error_code ec;
  const tcp::endpoint ponto(net::ip::address_v4::loopback(), *numero);
  aceitador.open(ponto.protocol(), ec);
  if (!ec) aceitador.set_option(opcaoDeEndereco(), ec);
  if (!ec) aceitador.bind(ponto, ec);
  if (!ec) aceitador.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Falha(Erro::DoSistema(ec, operacao));
  const auto local = aceitador.local_endpoint(ec);
  {
    std::lock_guard trava(mutex_);
    if (encerrado_) return {};
    porta_ = local.port();
    aceitador_.emplace(std::move(aceitador));
    pausaAceite_.emplace(*estrandeAceite_);
  }
  if (limites_.aoEscutar) limites_.aoEscutar(local.port());
  net::post(*estrandeAceite_, [this] { aceitar(); });

  std::vector<std::thread> extras;
  for (std::size_t i = 1; i < contextos_.size(); ++i) {
    extras.emplace_back([this, c = contextos_[i].get()] { rodar(*c); });
  }
  rodar(*contextos_.front());
  for (auto& t : extras) t.join();
  // Encerrar's close may still have been queued when the loop stopped, and
  // the socket would go on taking connections into its backlog until the
  // server is destroyed. No thread runs the loop any more: close it here.
  aceitador_->close(ec);
  return {};
}

void ServidorBase::rodar(net::io_context& contexto) {
  for (;;) {
    try {
      contexto.run();
      return;
    } catch (const std::exception& e) {
      // Outside any handler: no answer carries it, only the log.
      log().Error("servidor: {}", e.what());
    }
  }
}

void ServidorBase::aceitar() {
  if (!aceitador_ || !aceitador_->is_open()) return;
  // Connections go to the contexts in turn.
  net::io_context& contexto = *contextos_[proximoContexto_++ % contextos_.size()];
  aceitador_->async_accept(contexto.get_executor(),
                           [this](boost::system::error_code ec, tcp::socket socket) {
                             if (ec == net::error::operation_aborted || !aceitador_->is_open())
                               return;
                             if (ec) {
                               // Out of descriptors and the like: try again shortly rather than
                               // give up serving.
                               pausaAceite_->expires_after(std::chrono::milliseconds(100));
                               pausaAceite_->async_wait([this](boost::system::error_code e) {
                                 if (!e) aceitar();
                               });
                               return;
                             }
                             if (lotado()) {
                               // Closed unread: the newcomer is the one past the bound,
                               // and the connections already open keep their service.
                               boost::system::error_code fechado;
                               socket.close(fechado);
                               aceitar();
                               return;
                             }
                             // Every answer goes out in one write; Nagle would only hold a
                             // small one back until the client acknowledges the last.
                             boost::system::error_code semAtraso;
                             socket.set_option(tcp::no_delay(true), semAtraso);
                             admitir(std::move(socket));
                             aceitar();
                           });
}

void ServidorBase::admitir(tcp::socket socket) {
  if (!admissao_) return novaConexao(std::move(socket));
  // The question goes to admissao_ and the answer comes back to the
  // acceptor's strand; meanwhile the socket belongs to neither, so it
  // travels with the question (shared: the pool's tasks are copyable).
  auto s = std::make_shared<tcp::socket>(std::move(socket));
  std::function<void()> pergunta = [this, s] {
    boost::system::error_code ec;
    const auto local = s->local_endpoint(ec);
    const auto remoto = ec ? tcp::endpoint() : s->remote_endpoint(ec);
    if (ec || !limites_.admitir(texto(local), texto(remoto))) {
      // Refused before the TLS handshake: not a byte is read or written.
      s->close(ec);
      return;
    }
    net::post(*estrandeAceite_, [this, s] {
      // Shutting down: the socket closes with the task.
      if (!aceitador_ || !aceitador_->is_open()) return;
      novaConexao(std::move(*s));
    });
  };
  // As many questions wait as connections may be open; past that, refused.
  if (!admissao_->Executar(pergunta)) {
    boost::system::error_code ec;
    s->close(ec);
  }
}

Status ServidorBase::Encerrar(std::chrono::steady_clock::time_point prazo) {
  std::vector<std::shared_ptr<SessaoBase>> abertas;
  {
    std::lock_guard trava(mutex_);
    if (encerrado_) return {};
    encerrado_ = true;
    for (auto& [id, fraca] : sessoes_) {
      if (auto s = fraca.lock()) abertas.push_back(std::move(s));
    }
  }
  net::post(*estrandeAceite_, [this] {
    boost::system::error_code ec;
    if (aceitador_) aceitador_->close(ec);
    if (pausaAceite_) pausaAceite_->cancel();
  });
  for (auto& s : abertas) s->Encerrar();
  abertas.clear();

  Status resultado;
  {
    std::unique_lock trava(mutex_);
    if (!semSessoes_.wait_until(trava, prazo, [this] { return sessoes_.empty(); })) {
      for (auto& [id, fraca] : sessoes_) {
        if (auto s = fraca.lock()) abertas.push_back(std::move(s));
      }
      resultado = Falha("prazo de encerramento esgotado");
    }
  }
  for (auto& s : abertas) s->Fechar();
  abertas.clear();
  for (auto& contexto : contextos_) contexto->stop();
  return resultado;
}

}  // namespace zunaro::server::detalhe
