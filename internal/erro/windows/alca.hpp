#pragma once
// The owner of one Windows kernel handle (a process, a thread, a job, a pipe,
// an event), for the platform code of every package: closed exactly once, on
// every path, by whoever holds it last.

#include <windows.h>

#include <utility>

namespace zunaro::win32 {

class Alca {
 public:
  Alca() = default;
  // Takes `h`. Null and INVALID_HANDLE_VALUE (the two failures the API
  // returns, depending on the call) both leave it empty.
  explicit Alca(HANDLE h) noexcept : h_(valida(h) ? h : nullptr) {}
  Alca(Alca&& outra) noexcept : h_(std::exchange(outra.h_, nullptr)) {}
  Alca& operator=(Alca&& outra) noexcept {
    if (this != &outra) Trocar(std::exchange(outra.h_, nullptr));
    return *this;
  }
  Alca(const Alca&) = delete;
  Alca& operator=(const Alca&) = delete;
  ~Alca() { Fechar(); }

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

  void Fechar() noexcept {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  // Closes what it held and keeps `h` instead.
  void Trocar(HANDLE h) noexcept {
    Fechar();
    h_ = valida(h) ? h : nullptr;
  }

 private:
  static bool valida(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  HANDLE h_ = nullptr;
};

}  // namespace zunaro::win32
