#include "identificacao/identificacao.hpp"

#include <mutex>
#include <utility>

namespace zunaro::identificacao {

namespace {

// Written once by the entry before the listeners exist, read by every request
// thread; guarded so that an installation at another moment is still safe.
// A mutex held for a pointer copy rather than std::atomic<std::shared_ptr>,
// which libc++ (the fuzz build) does not have.
struct ProvedorAtual {
  std::mutex mutex;
  std::shared_ptr<const Provedor> provedor;
};

ProvedorAtual& provedorAtual() {
  static ProvedorAtual atual;
  return atual;
}

}  // namespace

void InstalarProvedor(Provedor provedor) {
  std::shared_ptr<const Provedor> novo;
  if (provedor) novo = std::make_shared<const Provedor>(std::move(provedor));
  auto& atual = provedorAtual();
  std::lock_guard trava(atual.mutex);
  atual.provedor.swap(novo);
}

ListaDeAdapters AdaptersBiometricos() {
  const std::shared_ptr<const Provedor> provedor = [] {
    auto& atual = provedorAtual();
    std::lock_guard trava(atual.mutex);
    return atual.provedor;
  }();
  if (!provedor) return {};
  return (*provedor)();
}

}  // namespace zunaro::identificacao
