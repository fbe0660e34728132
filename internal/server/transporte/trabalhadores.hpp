#pragma once
// The threads that run request handlers, away from the I/O threads. A
// handler may hold its thread for a long time (a capture waits up to 20 s for
// a finger), so the pool grows whenever a task would otherwise wait behind a
// busy thread: a few slow captures can never hold up GET /status.
//
// Both the threads and the line of tasks waiting for one are bounded: any
// local process can send requests, and each waiting task holds its request
// (up to the body and header caps) in memory. Past both bounds a task is
// refused, and its connection answers for it at once.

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

  static constexpr std::size_t kMaximoThreads = 256;
  static constexpr std::size_t kMaximoEmEspera = 256;

  // Without `aoFalhar` the line goes to the process's log. At most `maximo`
  // tasks run at once and `maximoEmEspera` more wait for a thread.
  explicit Trabalhadores(AoFalhar aoFalhar = {}, std::size_t minimo = 2,
                         std::size_t maximo = kMaximoThreads,
                         std::size_t maximoEmEspera = kMaximoEmEspera);
  // Waits for the tasks running now; tasks not yet started are dropped.
  ~Trabalhadores();
  Trabalhadores(const Trabalhadores&) = delete;
  Trabalhadores& operator=(const Trabalhadores&) = delete;

  // Takes `tarefa` (leaving it empty) to run on a pool thread, starting a
  // new one when every thread is busy (up to the maximum, after which tasks
  // wait their turn). False, with `tarefa` left as it was, when the maximum
  // of threads run tasks and the maximum of tasks already wait, or the pool
  // has ended: the caller still holds what the task would have used.
  bool Executar(std::function<void()>& tarefa);

  std::size_t Threads() const;

 private:
  void laco();
  void criarThread();  // mutex_ held

  const AoFalhar aoFalhar_;
  const std::size_t maximo_;
  const std::size_t maximoEmEspera_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  std::vector<std::thread> threads_;
  std::size_t ociosos_ = 0;
  std::size_t ocupados_ = 0;  // threads running a task
  bool fim_ = false;
};

}  // namespace zunaro::server
