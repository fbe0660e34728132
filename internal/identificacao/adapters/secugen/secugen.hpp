#pragma once
// Capture through SecuGen readers. Waits for the vendor's hardware and SDK:
// until then it never offers itself and refuses every capture.

#include <memory>
#include <string>

#include "identificacao/identificacao.hpp"

namespace zunaro::secugen {

class Adapter final : public identificacao::Adapter {
 public:
  Resultado<identificacao::Credencial> Capturar(std::shared_ptr<contexto::Contexto> ctx) override;
  bool Disponivel() override;
  std::string Nome() const override;
};

std::unique_ptr<identificacao::Adapter> Novo();

}  // namespace zunaro::secugen
