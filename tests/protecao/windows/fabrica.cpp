#include "protecao/fabrica.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protecao/windows/protecao.hpp"

namespace zunaro::protecao::teste {

Fabrica::Fabrica() = default;
Fabrica::~Fabrica() = default;

std::shared_ptr<const Protetor> Fabrica::Com(int chave) const {
  Opcoes o;
  if (chave != 0) o.entropia = "outra entropia " + std::to_string(chave);
  auto p = ProtetorDoSistema(o);
  EXPECT_TRUE(p) << p.error().Mensagem();
  return p ? *p : nullptr;
}

std::string_view Fabrica::Prefixo() {
  return kPrefixoWindows;
}

std::string_view Fabrica::DeOutraPlataforma() {
  // What Linux stores: "zp1:" and the base64 of nonce, ciphertext and tag.
  return "zp1:AAECAwQFBgcICQoLwt3tM4bPZqj5WJ3qvA7yFQ==";
}

}  // namespace zunaro::protecao::teste
