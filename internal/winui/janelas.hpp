#pragma once
// The open-window table: at most one window per key, each window a helper
// process. Kept apart from the process launcher so the rules can be checked
// against a fake one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::winui {

struct EspecJanela {
  std::string chave;
  std::string titulo;
  std::string endereco;
  unsigned largura = 0;
  unsigned altura = 0;
};

// One running helper process.
class ProcessoJanela {
 public:
  virtual ~ProcessoJanela() = default;
  // Restores, raises and focuses the window. Never blocks; a helper that is
  // already gone ignores it.
  virtual void Trazer() = 0;
  // Blocks until the helper has ended and returns its exit status (-1 when a
  // signal ended it). Called once, by the window's watcher thread.
  virtual int Aguardar() = 0;
};

class LancadorJanelas {
 public:
  virtual ~LancadorJanelas() = default;
  virtual Resultado<std::shared_ptr<ProcessoJanela>> Lancar(const EspecJanela& espec) = 0;
};

using Mostrador = std::function<void(std::string_view titulo, std::string_view texto)>;

class TabelaJanelas {
 public:
  TabelaJanelas(std::shared_ptr<LancadorJanelas> lancador, Mostrador mostrar);

  // Opens or raises the window of espec.chave; returns at once. The helper is
  // started and watched on a thread of its own, which removes the key when
  // the helper ends and shows the failure box when no web view could be made.
  void Abrir(EspecJanela espec);

  // Whether the key is taken (helper starting or running).
  bool Presente(std::string_view chave) const;
  // Waits until the key is free or `limite` passes; true when free.
  bool AguardarAusente(std::string_view chave, std::chrono::milliseconds limite) const;

 private:
  struct Estado {
    mutable std::mutex mu;
    mutable std::condition_variable mudou;
    // A null process marks a key whose helper is still starting.
    std::map<std::string, std::shared_ptr<ProcessoJanela>, std::less<>> abertas;
  };
  static void vigiar(std::shared_ptr<Estado> estado, std::shared_ptr<LancadorJanelas> lancador,
                     Mostrador mostrar, EspecJanela espec);

  std::shared_ptr<Estado> estado_;
  std::shared_ptr<LancadorJanelas> lancador_;
  Mostrador mostrar_;
};

// The launcher of the helper found beside the running executable.
std::shared_ptr<LancadorJanelas> LancadorDoSistema();
// The same with the helper at an explicit path (tests).
std::shared_ptr<LancadorJanelas> LancadorComAuxiliar(std::string caminho);

}  // namespace zunaro::winui
