/*
 * Keeps this reader in the adapter list without capturing: Disponivel is constantly false, and
 * Capturar fails at once with a fixed message, ignoring the context it is given.
 */
#include "identificacao/adapters/digitalpersona/digitalpersona.hpp"

namespace zunaro::digitalpersona {

Resultado<identificacao::Credencial> Adapter::Capturar(std::shared_ptr<contexto::Contexto>) {
  return Falha("adapter DigitalPersona não implementado — aguardando hardware e SDK do fabricante");
}

bool Adapter::Disponivel() {
  return false;
}

std::string Adapter::Nome() const {
  return "DigitalPersona (biometria digital)";
}

std::unique_ptr<identificacao::Adapter> Novo() {
  return std::make_unique<Adapter>();
}

}  // namespace zunaro::digitalpersona
