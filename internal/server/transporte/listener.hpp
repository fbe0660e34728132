#pragma once
// What the two kinds of connection share: accepting on the loopback address,
// the table of open connections and the graceful shutdown. Asio only; a
// connection's byte pump is in sessao.cpp, its HTTP work in the protocol
// cores (h1.hpp, h2.hpp).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/transporte/motor.hpp"

namespace zunaro::server::detalhe {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class ServidorBase;

// Boost 1.81's io_context runs its services' shutdown from the base class's
// destructor, after its own members are gone; destroying an operation that
// still holds work on the context then reads the dead io_context (on Windows
// a crash in the IOCP service's shutdown). Shutting down here, while the
// whole object lives, is what later Asio versions do themselves.
class ContextoIO : public net::io_context {
 public:
  // Run by one thread only (other threads may still post to it).
  ContextoIO() : net::io_context(1) {}
  ~ContextoIO() { shutdown(); }
  // Destroys what is still queued; the context itself stays.
  void Desligar() { shutdown(); }
};

// One connection as the shutdown sees it. Both calls may come from any
// thread; the work happens on the connection's strand.
class SessaoBase : public std::enable_shared_from_this<SessaoBase> {
 public:
  virtual ~SessaoBase();
  // Shutdown begins: close now when idle, after the answer otherwise.
  virtual void Encerrar() = 0;
  // Deadline passed: close now.
  virtual void Fechar() = 0;

 protected:
  explicit SessaoBase(ServidorBase& servidor) : servidor_(servidor) {}
  void desregistrar();

  ServidorBase& servidor_;

 private:
  friend class ServidorBase;
  std::uint64_t id_ = 0;
  bool registrada_ = false;
};

// A connection whose work all runs on its stream's executor, an I/O context
// that one thread runs (so an implicit strand): starting,
// shutdown and the deadline each queue their step there, and the queued step
// keeps the connection alive until it runs.
class SessaoEmStrand : public SessaoBase {
 public:
  void Iniciar() {
    net::dispatch(executor(), [self = euBase()] { self->comecar(); });
  }
  void Encerrar() override {
    net::post(executor(), [self = euBase()] { self->encerrar(); });
  }
  void Fechar() override {
    net::post(executor(), [self = euBase()] { self->fechar(); });
  }

 protected:
  using SessaoBase::SessaoBase;

 private:
  // The connection's stream executor (its strand).
  virtual net::any_io_executor executor() = 0;
  // On the strand.
  virtual void comecar() = 0;
  virtual void encerrar() = 0;
  virtual void fechar() = 0;

  std::shared_ptr<SessaoEmStrand> euBase() {
    return std::static_pointer_cast<SessaoEmStrand>(shared_from_this());
  }
};

class ServidorBase : public Servidor {
 public:
  ServidorBase(Handler handler, Limites limites, Trabalhadores& pool,
               std::shared_ptr<contexto::Contexto> raiz);
  ~ServidorBase() override;

  Status Servir(std::string_view porta) override;
  Status Encerrar(std::chrono::steady_clock::time_point prazo) override;
  std::uint16_t Porta() const override { return porta_.load(); }

  const Handler& handler() const { return handler_; }
  const Limites& limites() const { return limites_; }
  logger::Log& log() const { return limites_.log ? *limites_.log : logger::DoProcesso(); }
  Trabalhadores& pool() { return pool_; }
  const std::shared_ptr<contexto::Contexto>& raiz() const { return raiz_; }

  void registrar(const std::shared_ptr<SessaoBase>& s);
  void desregistrar(SessaoBase& s);

 protected:
  // Starts the connection's work; called on the acceptor's strand.
  virtual void novaConexao(tcp::socket socket) = 0;
  // Destroys the I/O context (and the connections it still holds) while the
  // derived server's members are alive.
  void liberar();

 private:
  void aceitar();
  // Hands the accepted socket to novaConexao, once Limites::admitir (if
  // any) has let it in.
  void admitir(tcp::socket socket);
  void rodar(net::io_context& contexto);
  // As many connections open as Limites::maximoConexoes allows.
  bool lotado();

  const Handler handler_;
  const Limites limites_;
  Trabalhadores& pool_;
  const std::shared_ptr<contexto::Contexto> raiz_;
  std::atomic<std::uint16_t> porta_{0};

  std::mutex mutex_;  // guards what follows
  std::condition_variable semSessoes_;
  std::map<std::uint64_t, std::weak_ptr<SessaoBase>> sessoes_;
  std::uint64_t proximoId_ = 1;
  bool encerrado_ = false;

  // Declared last: destroyed first, so connections still queued in them
  // unregister from a live table. One context per I/O thread, each run by
  // its thread alone, as a server's worker processes each have their own
  // event loop: a connection lives on one of them (given in turn at
  // accept) and its handlers never contend with another thread's. The
  // first also accepts, on the thread that called Servir.
  std::vector<std::unique_ptr<ContextoIO>> contextos_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> manterOutros_;
  std::size_t proximoContexto_ = 0;  // the acceptor's strand only
  std::optional<net::strand<net::io_context::executor_type>> estrandeAceite_;
  std::optional<tcp::acceptor> aceitador_;
  std::optional<net::steady_timer> pausaAceite_;
  // Asks Limites::admitir; made only when that is set. Gone first in
  // liberar, while the acceptor's strand its answers go to still exists.
  std::unique_ptr<Trabalhadores> admissao_;
};

}  // namespace zunaro::server::detalhe
