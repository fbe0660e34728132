/*
 * Joins the vendors' factories into one provider. The returned lambda captures nothing, so it can
 * be copied and called repeatedly, each call building separate adapters.
 */
#include "identificacao/registro/registro.hpp"

#include "identificacao/adapters/digitalpersona/digitalpersona.hpp"
#include "identificacao/adapters/hid/hid.hpp"
#include "identificacao/adapters/secugen/secugen.hpp"
#include "identificacao/adapters/suprema/suprema.hpp"
#include "identificacao/adapters/zkteco/zkteco.hpp"
#include "identificacao/identificacao.hpp"

namespace zunaro::identificacao {

Provedor ProvedorDosFabricantes() {
  return [] {
    ListaDeAdapters lista;
    // Only spares reallocation; the push_back order below sets the list's order.
    lista.reserve(5);
    lista.push_back(suprema::Novo());
    lista.push_back(digitalpersona::Novo());
    lista.push_back(hid::Novo());
    lista.push_back(secugen::Novo());
    lista.push_back(zkteco::Novo());
    return lista;
  };
}

}  // namespace zunaro::identificacao
