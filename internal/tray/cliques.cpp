/*
 * Each waiting task lists a record from its own stack, a click fills the first unserved record
 * naming its entry, and one mutex guards both list and end flag.
 */
#include <algorithm>

#include "tray/camada.hpp"

namespace zunaro::tray {

bool Cliques::Entregar(Entrada entrada) {
  std::lock_guard trava(mutex_);
  if (encerrado_) return false;
  // Oldest wait first: if two tasks wait for entry 3, a second click serves the later one.
  for (Espera* espera : esperas_) {
    if (espera->recebida) continue;  // already served, not yet woken
    if (std::ranges::find(espera->entradas, entrada) == espera->entradas.end()) continue;
    espera->recebida = entrada;
    // All waits share one condition variable, so notify_one could wake the wrong task and leave
    // the served one asleep.
    mudou_.notify_all();
    return true;
  }
  return false;
}

std::optional<Entrada> Cliques::Esperar(std::span<const Entrada> entradas) {
  Espera espera{{entradas.begin(), entradas.end()}, std::nullopt};
  std::unique_lock trava(mutex_);
  if (encerrado_) return std::nullopt;
  esperas_.push_back(&espera);
  mudou_.wait(trava, [&] { return espera.recebida || encerrado_; });
  // Still under the lock: the list must not keep a pointer to this local.
  std::erase(esperas_, &espera);
  // A click that came in together with the end is still the caller's.
  return espera.recebida;
}

bool Cliques::Encerrar() {
  std::lock_guard trava(mutex_);
  if (encerrado_) return false;
  encerrado_ = true;
  mudou_.notify_all();
  return true;
}

bool Cliques::Encerrado() const {
  std::lock_guard trava(mutex_);
  return encerrado_;
}

bool Cliques::Aguardando(Entrada entrada) const {
  std::lock_guard trava(mutex_);
  return std::ranges::any_of(esperas_, [&](const Espera* e) {
    return !e->recebida && std::ranges::find(e->entradas, entrada) != e->entradas.end();
  });
}

}  // namespace zunaro::tray
