#include "identificacao/identificacao.hpp"

#include <atomic>
#include <utility>

namespace zunaro::identificacao {

namespace {

// Written once by the entry before the listeners exist, read by every request
// thread; atomic so that an installation at another moment is still safe.
std::atomic<std::shared_ptr<const Provedor>>& provedorAtual() {
  static std::atomic<std::shared_ptr<const Provedor>> provedor;
  return provedor;
}

}  // namespace

void InstalarProvedor(Provedor provedor) {
  std::shared_ptr<const Provedor> novo;
  if (provedor) novo = std::make_shared<const Provedor>(std::move(provedor));
  provedorAtual().store(std::move(novo));
}

ListaDeAdapters AdaptersBiometricos() {
  const std::shared_ptr<const Provedor> provedor = provedorAtual().load();
  if (!provedor) return {};
  return (*provedor)();
}

}  // namespace zunaro::identificacao
