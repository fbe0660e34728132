#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zunaro::apoio {

// A gate that request handlers wait at until the test opens it, to hold a
// server's handlers busy. Its state is shared with every passage handed to a
// handler, so a handler that arrives after the test's scope has gone still
// finds it alive; the gate opens when the test's handle goes, so whatever
// ends a case, no handler stays shut in.
class Portao {
 public:
  Portao() : e_(std::make_shared<Estado>()) {}
  Portao(const Portao&) = delete;
  Portao& operator=(const Portao&) = delete;
  ~Portao() { Abrir(); }

  // What a handler calls: it is counted in, then waits for the gate.
  std::function<void()> Passagem() const {
    return [e = e_] {
      std::unique_lock trava(e->mutex);
      ++e->entraram;
      ++e->dentro;
      e->cv.notify_all();
      e->cv.wait(trava, [&] { return e->aberto; });
      --e->dentro;
      e->cv.notify_all();
    };
  }

  // Waits until n handlers have come to the gate in all.
  bool EsperarEntradas(int n, std::chrono::milliseconds prazo = std::chrono::seconds(10)) const {
    std::unique_lock trava(e_->mutex);
    return e_->cv.wait_for(trava, prazo, [&] { return e_->entraram >= n; });
  }

  int Entradas() const {
    std::lock_guard trava(e_->mutex);
    return e_->entraram;
  }

  // Opens for good, and waits until no handler is still inside.
  bool Abrir(std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
    std::unique_lock trava(e_->mutex);
    e_->aberto = true;
    e_->cv.notify_all();
    return e_->cv.wait_for(trava, prazo, [&] { return e_->dentro == 0; });
  }

 private:
  struct Estado {
    std::mutex mutex;
    std::condition_variable cv;
    bool aberto = false;
    int entraram = 0;
    int dentro = 0;
  };
  std::shared_ptr<Estado> e_;
};

}  // namespace zunaro::apoio
