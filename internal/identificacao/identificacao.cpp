/*
 * Checks the provider before calling it, since an empty std::function throws.
 */
#include "identificacao/identificacao.hpp"

namespace zunaro::identificacao {

ListaDeAdapters AdaptersBiometricos(const Provedor& provedor) {
  if (!provedor) return {};
  return provedor();
}

}  // namespace zunaro::identificacao
