#include "agente/partes.hpp"

#include "fila/fila.hpp"

namespace zunaro::agente {

Resultado<std::int64_t> Pendentes(const Partes& partes) {
  auto dir = partes.fila();
  if (!dir) return Falha(dir.error());
  return fila::Contar(*dir, *partes.protetor);
}

}  // namespace zunaro::agente
