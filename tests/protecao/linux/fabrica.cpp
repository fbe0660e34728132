/*
 * Builds protectors whose keys are files under a temporary folder unique to each Fabrica, and
 * deletes that folder with the object.
 */
#include "protecao/fabrica.hpp"

#include <gtest/gtest.h>

#include <string>

#include "apoio/sistema.hpp"
#include "protecao/linux/protecao.hpp"

namespace zunaro::protecao::teste {

namespace fs = std::filesystem;

Fabrica::Fabrica()
    : pasta_(apoio::NovaPastaUnica(fs::temp_directory_path(), "protecao_contrato.")) {}

Fabrica::~Fabrica() {
  // Passing ec makes a failed cleanup report there instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(pasta_, ec);
}

std::shared_ptr<const Protetor> Fabrica::Com(int chave) const {
  Opcoes o;
  // Number 3 gives "3/chave-protecao" under pasta_; the same number names the same file again.
  o.arquivoChave = pasta_ / std::to_string(chave) / "chave-protecao";
  o.usarChaveiro = false;
  auto p = ProtetorDoSistema(o);
  EXPECT_TRUE(p) << p.error().Mensagem();
  return p ? *p : nullptr;
}

std::string_view Fabrica::Prefixo() {
  return kPrefixo;
}

std::string_view Fabrica::DeOutraPlataforma() {
  // What Windows stores: "zpw1:" and the base64 of a DPAPI blob.
  return "zpw1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAZ2VyYWRvIG5vIFdpbmRvd3M=";
}

}  // namespace zunaro::protecao::teste
