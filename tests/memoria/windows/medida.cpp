#include "memoria_medida.hpp"

namespace zunaro::teste {

// Wine keeps no working set to measure; the drop is checked on real Windows
// (docs' checklist).
std::optional<long> CodigoResidenteKb() {
  return std::nullopt;
}

void TocarCodigo() {}

}  // namespace zunaro::teste
