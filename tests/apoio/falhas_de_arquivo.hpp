#pragma once
// File calls that fail on cue, for the code under test to be given in
// place of arquivo::ChamadasReais(): "the Nth call from now fails with this
// errno", counting every call or only the calls of one kind (the writes of a
// queue item, say). Safe for concurrent use.

#include <atomic>
#include <cstddef>
#include <optional>

#include "arquivo/arquivo.hpp"

namespace zunaro::apoio {

class FalhasDeArquivo final : public arquivo::Chamadas {
 public:
  // The call numbered `n` from now (0 = the very next one), among those of
  // kind `so` when given, fails with `errnum`. Only that call fails.
  void FalharNaChamada(int n, int errnum, std::optional<arquivo::Chamada> so = std::nullopt) {
    armar(n, errnum, so, false);
  }
  // The call numbered `n` and every call after it (of any kind) fail with
  // `errnum` (not EINTR, which would be retried forever): the process as if
  // it had died at that call, nothing later reaching the disk.
  void FalharDesdeAChamada(int n, int errnum, std::optional<arquivo::Chamada> so = std::nullopt) {
    armar(n, errnum, so, true);
  }
  // Every write transfers at most `maximo` bytes (0 = no limit).
  void LimitarEscrita(std::size_t maximo) { limite_ = maximo; }
  // True when the armed failure has been delivered.
  bool FalhaEntregue() const { return entregue_.load(); }
  // Disarms everything.
  void Restaurar() {
    falharEm_ = -1;
    todasDepois_ = false;
    errno_ = 0;
    entregue_ = false;
    limite_ = 0;
    filtrar_ = false;
  }

  std::optional<int> Falhar(arquivo::Chamada chamada) override {
    int atual = falharEm_.load();
    if (atual >= 0 && filtrar_.load() && chamada != so_.load()) {
      // Not of the kind counted, and not yet past the armed call.
      if (!(atual == 0 && todasDepois_.load() && entregue_.load())) return std::nullopt;
    }
    while (atual >= 0) {
      if (atual == 0 && todasDepois_.load()) {
        entregue_ = true;
        return errno_.load();
      }
      if (falharEm_.compare_exchange_weak(atual, atual - 1)) {
        if (atual == 0) {
          entregue_ = true;
          return errno_.load();
        }
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::size_t LimiteDeEscrita() override { return limite_.load(); }

 private:
  void armar(int n, int errnum, std::optional<arquivo::Chamada> so, bool todasDepois) {
    entregue_ = false;
    errno_ = errnum;
    todasDepois_ = todasDepois;
    filtrar_ = so.has_value();
    if (so) so_ = *so;
    falharEm_ = n;
  }

  std::atomic<int> falharEm_{-1};  // calls left before the failure; -1 = disarmed
  std::atomic<int> errno_{0};
  std::atomic<bool> entregue_{false};
  std::atomic<bool> todasDepois_{false};  // every call from the failing one on fails
  std::atomic<bool> filtrar_{false};      // only calls of kind so_ are counted
  std::atomic<arquivo::Chamada> so_{arquivo::Chamada::Abrir};
  std::atomic<std::size_t> limite_{0};
};

}  // namespace zunaro::apoio
