// How the agent's process uses memory: an idle resident program, so it trades
// a little allocator speed for a smaller footprint, and does not keep mapped
// the code that only its start-up ran.

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zunaro::memoria {

// Call first thing in main, before any thread exists.
void AjustarAlocador();

// Takes out of the process's resident set the pages of code and read-only
// data of every module it has loaded (the executable and its libraries).
// Nothing written is lost: a module's writable pages stay as they are, and
// pages that were changed after loading are never dropped (nothing is, where
// the system cannot tell which were changed). A page run or
// read again comes back from the file (usually from the system's cache) on
// first touch. Any thread; takes a few milliseconds.
void SoltarCodigo();

// Calls SoltarCodigo once, `depois` after construction, from a thread of its
// own: by then the start-up, and with it most of the code only it runs, is
// over. The destructor stops and joins the thread; destroyed earlier, it
// does nothing.
class SoltarAposInicio {
 public:
  explicit SoltarAposInicio(std::chrono::milliseconds depois);
  ~SoltarAposInicio();
  SoltarAposInicio(const SoltarAposInicio&) = delete;
  SoltarAposInicio& operator=(const SoltarAposInicio&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable parar_;
  bool parado_ = false;
  std::thread thread_;
};

}  // namespace zunaro::memoria
