#pragma once
// The threads that run request handlers, away from the I/O threads. A
// handler may hold its thread for a long time (a capture waits up to 20 s for
// a finger), so the pool grows whenever a task would otherwise wait behind a
// busy thread: a few slow captures can never hold up GET /status.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace zunaro::server {

class Trabalhadores {
 public:
  // Hears of a thread the pool could not start (the threads already running
  // still serve): one line of text.
  using AoFalhar = std::function<void(std::string_view linha)>;

  // Without `aoFalhar` the line goes to standard error.
  explicit Trabalhadores(AoFalhar aoFalhar = {}, std::size_t minimo = 2, std::size_t maximo = 256);
  // Waits for the tasks running now; tasks not yet started are dropped.
  ~Trabalhadores();
  Trabalhadores(const Trabalhadores&) = delete;
  Trabalhadores& operator=(const Trabalhadores&) = delete;

  // Runs `tarefa` on a pool thread, starting a new one when every thread is
  // busy (up to the maximum, after which tasks wait their turn).
  void Executar(std::function<void()> tarefa);

  std::size_t Threads() const;

 private:
  void laco();
  void criarThread();  // mutex_ held

  const AoFalhar aoFalhar_;
  const std::size_t maximo_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  std::vector<std::thread> threads_;
  std::size_t ociosos_ = 0;
  bool fim_ = false;
};

}  // namespace zunaro::server
