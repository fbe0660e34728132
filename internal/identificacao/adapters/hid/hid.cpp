/*
 * Answers for this reader with constants: Disponivel says no, and a Capturar made anyway returns
 * an error without waiting on the context.
 */
#include "identificacao/adapters/hid/hid.hpp"

namespace zunaro::hid {

Resultado<identificacao::Credencial> Adapter::Capturar(std::shared_ptr<contexto::Contexto>) {
  return Falha("adapter HID não implementado — aguardando hardware e SDK do fabricante");
}

bool Adapter::Disponivel() {
  return false;
}

std::string Adapter::Nome() const {
  return "HID (leitor biométrico)";
}

std::unique_ptr<identificacao::Adapter> Novo() {
  return std::make_unique<Adapter>();
}

}  // namespace zunaro::hid
