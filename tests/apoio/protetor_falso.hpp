#pragma once
// ProtetorFalso: a deterministic stand-in for the platform's secret
// protection, for tests of code that stores secrets (config, fila).
//
//   auto falso = std::make_shared<zunaro::apoio::ProtetorFalso>();
//   zunaro::config::Armazem armazem(falso, pasta);
//   zunaro::fila::Enfileirar(dir, *falso, "123", "4567", agora);
//
// Proteger(x) == "zp1:" + lower-case hex of x's bytes in reverse order
// (Proteger("ab") == "zp1:6261"); Desproteger inverts it and fails on a text
// that is not of that form. ProtetorFalso::Forma(x) gives the same text, for
// assertions on file contents. Falhar(true) makes every later call fail with the message
// "protetor falso: falha simulada" until Falhar(false). Safe for concurrent
// use.

#include <atomic>
#include <string>
#include <string_view>

#include "protecao/protecao.hpp"

namespace zunaro::apoio {

class ProtetorFalso final : public protecao::Protetor {
 public:
  static std::string Forma(std::string_view claro);

  Resultado<std::string> Proteger(std::string_view claro) const override;
  Resultado<std::string> Desproteger(std::string_view protegido) const override;

  void Falhar(bool sim) { falhar_ = sim; }

 private:
  std::atomic<bool> falhar_{false};
};

}  // namespace zunaro::apoio
