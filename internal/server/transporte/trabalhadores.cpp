#include "server/transporte/trabalhadores.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "logger/logger.hpp"

namespace zunaro::server {

Trabalhadores::Trabalhadores(AoFalhar aoFalhar, std::size_t minimo, std::size_t maximo,
                             std::size_t maximoEmEspera)
    : aoFalhar_(std::move(aoFalhar)), maximo_(maximo), maximoEmEspera_(maximoEmEspera) {
  std::lock_guard trava(mutex_);
  for (std::size_t i = 0; i < minimo; ++i) criarThread();
}

Trabalhadores::~Trabalhadores() {
  std::vector<std::thread> threads;
  {
    std::lock_guard trava(mutex_);
    fim_ = true;
    fila_.clear();
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

void Trabalhadores::criarThread() {
  try {
    threads_.emplace_back([this] { laco(); });
  } catch (const std::system_error& e) {
    // The threads already running still serve the queue.
    const auto linha = fmt::format("falha ao criar thread de atendimento: {}", e.what());
    if (aoFalhar_) {
      aoFalhar_(linha);
    } else {
      logger::Error("{}", linha);
    }
  }
}

bool Trabalhadores::Executar(std::function<void()>& tarefa) {
  {
    std::lock_guard trava(mutex_);
    if (fim_) return false;
    // Counted as tasks taken and not yet finished, not by idle threads: a
    // thread just started has not yet said it is idle, and a burst would
    // otherwise look like a full line.
    if (fila_.size() + ocupados_ >= maximo_ + maximoEmEspera_) return false;
    fila_.push_back(std::move(tarefa));
    tarefa = nullptr;
    if (fila_.size() > ociosos_ && threads_.size() < maximo_) criarThread();
  }
  cv_.notify_one();
  return true;
}

std::size_t Trabalhadores::Threads() const {
  std::lock_guard trava(mutex_);
  return threads_.size();
}

void Trabalhadores::laco() {
  std::unique_lock trava(mutex_);
  for (;;) {
    ++ociosos_;
    cv_.wait(trava, [this] { return fim_ || !fila_.empty(); });
    --ociosos_;
    if (fim_) return;
    auto tarefa = std::move(fila_.front());
    fila_.pop_front();
    ++ocupados_;
    trava.unlock();
    tarefa();
    tarefa = nullptr;  // what the task holds dies off the lock
    trava.lock();
    --ocupados_;
  }
}

}  // namespace zunaro::server
