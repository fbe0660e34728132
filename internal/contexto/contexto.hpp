#pragma once
// Cancellation with deadlines, shared between the task that waits (a capture,
// a child process) and whoever may give up on it (a request whose client went
// away, a deadline). A context ends once, for good; a child ends with its
// parent. Callbacks registered with AoTerminar run exactly once, on the thread
// that ended the context (or at once when it had already ended).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zunaro::contexto {

enum class Motivo { Nenhum, Cancelado, PrazoEsgotado };

class Contexto : public std::enable_shared_from_this<Contexto> {
 public:
  using Relogio = std::chrono::steady_clock;

  // A root context that ends only when cancelled.
  static std::shared_ptr<Contexto> Novo();
  // A child that ends when the parent ends (parent may be null), when
  // cancelled, or at `prazo`, whichever comes first.
  static std::shared_ptr<Contexto> ComPrazo(const std::shared_ptr<Contexto>& pai,
                                            Relogio::duration duracao);

  ~Contexto();
  Contexto(const Contexto&) = delete;
  Contexto& operator=(const Contexto&) = delete;

  void Cancelar() { terminar(Motivo::Cancelado); }
  bool Terminado() const;
  Motivo Razao() const;

  // Waits until the context ends (and its callbacks have run) or `limite`
  // passes; true when it ended.
  bool EsperarAte(Relogio::time_point limite) const;
  void Esperar() const;

  // Runs `f` once when the context ends (at once if it already has). Returns a
  // token for Remover; callbacks must be cheap and must not block.
  std::uint64_t AoTerminar(std::function<void()> f);
  void Remover(std::uint64_t token);
  // Callbacks still waiting for the end (a child's link to its parent is
  // one): lets a test see that a child that died first unregistered.
  std::size_t Pendentes() const;

 private:
  Contexto() = default;
  void terminar(Motivo motivo);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Motivo motivo_ = Motivo::Nenhum;
  bool avisado_ = false;  // the end's callbacks have run
  std::uint64_t proximoToken_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  // Link to the parent's callback, so a child that dies first unregisters.
  std::weak_ptr<Contexto> pai_;
  std::uint64_t tokenNoPai_ = 0;

  friend class Temporizador;
};

}  // namespace zunaro::contexto
