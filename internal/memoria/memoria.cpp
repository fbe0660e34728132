/*
 * Runs the single delayed SoltarCodigo call on a thread that waits on a condition variable, so the
 * destructor can cut the wait short.
 */
#include "memoria/memoria.hpp"

#include <system_error>

namespace zunaro::memoria {

SoltarAposInicio::SoltarAposInicio(std::chrono::milliseconds depois) {
  try {
    thread_ = std::thread([this, depois] {
      std::unique_lock trava(mutex_);
      if (parar_.wait_for(trava, depois, [this] { return parado_; })) return;
      // Unlocked first, so the destructor can set parado_ meanwhile; its join still waits.
      trava.unlock();
      SoltarCodigo();
    });
  } catch (const std::system_error&) {
    // Without the thread the pages simply stay mapped.
  }
}

SoltarAposInicio::~SoltarAposInicio() {
  {
    std::lock_guard trava(mutex_);
    parado_ = true;
  }
  parar_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zunaro::memoria
