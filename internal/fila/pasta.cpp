#include "fila/pasta.hpp"

#include <system_error>
#include <utility>

namespace zunaro::fila {

Pasta::Pasta(Localizar localizar) : localizar_(std::move(localizar)) {}

Resultado<std::filesystem::path> Pasta::Obter() {
  {
    std::lock_guard trava(mutex_);
    if (achada_) return *achada_;
  }
  // Outside the lock: the locator touches the disk. Two callers that both
  // find nothing kept both look it up, and agree.
  auto dir = localizar_();
  if (!dir) return dir;
  std::lock_guard trava(mutex_);
  achada_ = *dir;
  return dir;
}

bool Pasta::Sumiu(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return false;
  std::lock_guard trava(mutex_);
  if (achada_ == dir) achada_.reset();
  return true;
}

}  // namespace zunaro::fila
