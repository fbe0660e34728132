#pragma once
// A call that may hang inside a library (a reader's capture, a listing, the
// keyring over D-Bus) run so that its caller can give up on it: the call
// goes to a thread of its own, and the caller waits for its result or for
// the end of a context, whichever comes first.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"

namespace zunaro::contexto {

// Runs `trabalho` on a thread of its own and waits for its result or for the
// end of `ctx`. The result when the work finished first; nullopt when the
// context ended first. A result that comes after the caller gave up is
// handed to `descartar` (when given) on the worker's thread, for what only
// its reader would have released, and is then dropped. Fails only when no
// thread could be started; the work has not run then.
template <class F, class T = std::invoke_result_t<F&>>
Resultado<std::optional<T>> ExecutarAte(const std::shared_ptr<Contexto>& ctx, F trabalho,
                                        std::function<void(T&)> descartar = {}) {
  // Shared by the caller and the worker; the worker never waits on it, so it
  // can finish whether or not anybody still reads it.
  struct Vaga {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> valor;
    bool contextoTerminou = false;
    bool abandonada = false;  // the caller gave up: the result is nobody's
    std::function<void(T&)> descartar;
  };
  auto vaga = std::make_shared<Vaga>();
  vaga->descartar = std::move(descartar);
  try {
    // Detached: the worker sits inside a library call that only the library
    // ends (a hung listing or keyring, a capture that lets go of the reader
    // only after the cancellation reaches the device). Joining it would hold
    // the caller, and at exit the agent, for as long as the library takes;
    // it owns all it touches (the slot, what `trabalho` captured) and the
    // process end reaps it.
    std::thread([vaga, trabalho = std::move(trabalho)]() mutable {
      T r = trabalho();
      std::unique_lock trava(vaga->mutex);
      if (vaga->abandonada) {
        trava.unlock();
        if (vaga->descartar) vaga->descartar(r);
        return;
      }
      vaga->valor.emplace(std::move(r));
      vaga->cv.notify_all();
    }).detach();  // may outlive the caller and the agent: see the reason above
  } catch (const std::system_error& e) {
    return Falha(Erro::DoSistema(e.code(), "iniciar thread"));
  }

  auto token = ctx->AoTerminar([vaga] {
    std::lock_guard trava(vaga->mutex);
    vaga->contextoTerminou = true;
    vaga->cv.notify_all();
  });
  std::optional<T> resultado;
  {
    std::unique_lock trava(vaga->mutex);
    vaga->cv.wait(trava, [&] { return vaga->valor.has_value() || vaga->contextoTerminou; });
    if (vaga->valor) {
      resultado = std::move(vaga->valor);
    } else {
      vaga->abandonada = true;
    }
  }
  ctx->Remover(token);
  return resultado;
}

}  // namespace zunaro::contexto
