/*
 * Novo hands the caller sole ownership of an adapter that reports itself unavailable and turns
 * each capture into an immediate error for the user.
 */
#include "identificacao/adapters/suprema/suprema.hpp"

namespace zunaro::suprema {

Resultado<identificacao::Credencial> Adapter::Capturar(std::shared_ptr<contexto::Contexto>) {
  return Falha("adapter Suprema não implementado — aguardando hardware e SDK do fabricante");
}

bool Adapter::Disponivel() {
  return false;
}

std::string Adapter::Nome() const {
  return "Suprema (biometria digital)";
}

std::unique_ptr<identificacao::Adapter> Novo() {
  return std::make_unique<Adapter>();
}

}  // namespace zunaro::suprema
