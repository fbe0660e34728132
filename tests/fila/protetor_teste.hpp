#pragma once
// A protector for the queue's tests and its crash helper: reversible,
// deterministic (so file bytes can be compared exactly) and able to fail on a
// damaged value, which is all the queue relies on.

#include <string>
#include <string_view>

#include "protecao/protecao.hpp"

namespace zunaro::fila::teste {

class ProtetorDeTeste : public protecao::Protetor {
 public:
  Resultado<std::string> Proteger(std::string_view claro) const override {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(protecao::kPrefixo);
    for (unsigned char c : claro) {
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
    return s;
  }
  Resultado<std::string> Desproteger(std::string_view protegido) const override {
    std::string_view corpo = protegido.substr(protecao::kPrefixo.size());
    if (corpo.size() % 2 != 0) return Falha("valor protegido danificado");
    std::string claro;
    for (size_t i = 0; i < corpo.size(); i += 2) {
      int alto = digito(corpo[i]), baixo = digito(corpo[i + 1]);
      if (alto < 0 || baixo < 0) return Falha("valor protegido danificado");
      claro += static_cast<char>(alto * 16 + baixo);
    }
    return claro;
  }

 private:
  static int digito(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
};

}  // namespace zunaro::fila::teste
