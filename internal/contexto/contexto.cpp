#include "contexto/contexto.hpp"

#include <queue>
#include <thread>

namespace zunaro::contexto {

// One thread for every deadline of the process: contexts are created per
// request, and a thread each would cost far more than the waits they serve.
// It holds contexts weakly, so a context that nobody needs any more simply
// dies and its deadline is dropped when it falls due.
class Temporizador {
 public:
  static Temporizador& Instancia() {
    // Never destroyed: deadlines may still be registered while static
    // destructors of other units run at exit.
    static Temporizador* t = new Temporizador();
    return *t;
  }

  void Agendar(Contexto::Relogio::time_point quando, std::weak_ptr<Contexto> alvo) {
    {
      std::lock_guard lk(mutex_);
      fila_.push(Entrada{quando, std::move(alvo)});
      // Never joined, as the timer is never destroyed: it holds contexts
      // only weakly and touches nothing else, so it may outlive everything;
      // the process end takes it.
      if (!thread_.joinable()) thread_ = std::thread([this] { laco(); });
    }
    cv_.notify_one();
  }

 private:
  struct Entrada {
    Contexto::Relogio::time_point quando;
    std::weak_ptr<Contexto> alvo;
    bool operator>(const Entrada& o) const { return quando > o.quando; }
  };

  void laco() {
    std::unique_lock lk(mutex_);
    for (;;) {
      if (fila_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto quando = fila_.top().quando;
      if (Contexto::Relogio::now() < quando) {
        cv_.wait_until(lk, quando);
        continue;
      }
      auto alvo = fila_.top().alvo;
      fila_.pop();
      lk.unlock();
      if (auto c = alvo.lock()) c->terminar(Motivo::PrazoEsgotado);
      lk.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Entrada, std::vector<Entrada>, std::greater<>> fila_;
  std::thread thread_;
};

std::shared_ptr<Contexto> Contexto::Novo() {
  return std::shared_ptr<Contexto>(new Contexto());
}

std::shared_ptr<Contexto> Contexto::ComPrazo(const std::shared_ptr<Contexto>& pai,
                                             Relogio::duration duracao) {
  auto filho = Novo();
  if (pai) {
    std::weak_ptr<Contexto> fraco = filho;
    filho->pai_ = pai;
    // The callback runs inside the parent's terminar, so the parent is alive
    // and its reason is already set: the child ends for the same reason.
    Contexto* p = pai.get();
    filho->tokenNoPai_ = pai->AoTerminar([fraco, p] {
      if (auto f = fraco.lock()) f->terminar(p->Razao());
    });
  }
  Temporizador::Instancia().Agendar(Relogio::now() + duracao, filho);
  return filho;
}

Contexto::~Contexto() {
  if (auto p = pai_.lock()) p->Remover(tokenNoPai_);
}

bool Contexto::Terminado() const {
  std::lock_guard lk(mutex_);
  return motivo_ != Motivo::Nenhum;
}

Motivo Contexto::Razao() const {
  std::lock_guard lk(mutex_);
  return motivo_;
}

bool Contexto::EsperarAte(Relogio::time_point limite) const {
  std::unique_lock lk(mutex_);
  return cv_.wait_until(lk, limite, [this] { return avisado_; });
}

void Contexto::Esperar() const {
  std::unique_lock lk(mutex_);
  cv_.wait(lk, [this] { return avisado_; });
}

std::uint64_t Contexto::AoTerminar(std::function<void()> f) {
  {
    std::lock_guard lk(mutex_);
    if (motivo_ == Motivo::Nenhum) {
      auto token = proximoToken_++;
      callbacks_.emplace_back(token, std::move(f));
      return token;
    }
  }
  f();
  return 0;
}

void Contexto::Remover(std::uint64_t token) {
  std::lock_guard lk(mutex_);
  std::erase_if(callbacks_, [token](const auto& c) { return c.first == token; });
}

std::size_t Contexto::Pendentes() const {
  std::lock_guard lk(mutex_);
  return callbacks_.size();
}

void Contexto::terminar(Motivo motivo) {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> chamar;
  {
    std::lock_guard lk(mutex_);
    if (motivo_ != Motivo::Nenhum) return;
    motivo_ = motivo;
    chamar.swap(callbacks_);
  }
  for (auto& [token, f] : chamar) f();
  // Waiters wake only after the callbacks ran, so whoever waited for the end
  // also sees its effects (a cancelled capture, a closed session).
  {
    std::lock_guard lk(mutex_);
    avisado_ = true;
  }
  cv_.notify_all();
}

}  // namespace zunaro::contexto
