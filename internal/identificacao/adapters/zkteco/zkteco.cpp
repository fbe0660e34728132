/*
 * Implements the capture interface with fixed answers, so Nome still works for display while
 * Disponivel is false and Capturar yields only an error.
 */
#include "identificacao/adapters/zkteco/zkteco.hpp"

namespace zunaro::zkteco {

Resultado<identificacao::Credencial> Adapter::Capturar(std::shared_ptr<contexto::Contexto>) {
  return Falha("adapter ZKTeco não implementado — aguardando hardware e SDK do fabricante");
}

bool Adapter::Disponivel() {
  return false;
}

std::string Adapter::Nome() const {
  return "ZKTeco (biometria digital)";
}

std::unique_ptr<identificacao::Adapter> Novo() {
  return std::make_unique<Adapter>();
}

}  // namespace zunaro::zkteco
