/*
 * Holds no state and touches no device: availability is a constant false, and a capture attempt
 * returns its error text immediately, whatever the context.
 */
#include "identificacao/adapters/secugen/secugen.hpp"

namespace zunaro::secugen {

Resultado<identificacao::Credencial> Adapter::Capturar(std::shared_ptr<contexto::Contexto>) {
  return Falha("adapter SecuGen não implementado — aguardando hardware e SDK do fabricante");
}

bool Adapter::Disponivel() {
  return false;
}

std::string Adapter::Nome() const {
  return "SecuGen (biometria digital)";
}

std::unique_ptr<identificacao::Adapter> Novo() {
  return std::make_unique<Adapter>();
}

}  // namespace zunaro::secugen
