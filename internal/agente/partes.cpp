#include "agente/partes.hpp"

#include "fila/fila.hpp"

namespace zunaro::agente {

Resultado<std::int64_t> Pendentes(const Partes& partes) {
  // From memory while the queue's watch is up; otherwise read from the
  // folder, and the watch is tried again.
  fila::Contador& contador = partes.sincronizacao.Contador();
  if (auto n = contador.EmMemoria()) return *n;
  contador.Iniciar();
  auto dir = partes.fila();
  if (!dir) return Falha(dir.error());
  return fila::Contar(*dir, *partes.protetor);
}

}  // namespace zunaro::agente
