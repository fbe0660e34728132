#pragma once
// A watch on one folder's own entries (not its subfolders), so that the
// pending count can follow files added or removed by hand without reading
// the folder on every request. Platform code (linux/vigia.cpp,
// windows/vigia.cpp).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::fila {

class Vigia {
 public:
  struct Evento {
    enum class Tipo {
      Criado,      // a name appeared (its content may still be on its way)
      Escrito,     // a file was written and closed, or renamed to this name
      Removido,    // a name went away (deleted or renamed elsewhere)
      Transbordou  // events were lost: whatever was known must be read again
    };
    Tipo tipo;
    std::string nome;  // UTF-8; empty for Transbordou
  };

  virtual ~Vigia() = default;
  // Waits for the next events. An empty list when Interromper was called;
  // an error when the watch ended (the folder was removed or moved, or the
  // system failed): nothing more will come.
  virtual Resultado<std::vector<Evento>> Aguardar() = 0;
  // Makes the Aguardar in progress (or the next one) return at once. Any
  // thread.
  virtual void Interromper() = 0;
};

// The platform's watch on `pasta`, or why there is none.
Resultado<std::unique_ptr<Vigia>> VigiaDoSistema(const std::filesystem::path& pasta);

}  // namespace zunaro::fila
