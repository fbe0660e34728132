#pragma once
// How the agent obtains an employee's fingerprint: one capture adapter per
// reader vendor behind the interface Adapter. This package does not know the
// vendors; the entry builds the provider of their list and hands it down, and
// every caller reaches the adapters only through AdaptersBiometricos.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"

namespace zunaro::identificacao {

// The result of one capture. A failed capture yields an empty one.
struct Credencial {
  std::string Metodo;
  std::string Matricula;
  std::string PIN;
  // The fingerprint template, already base64 text; sent on unchanged.
  std::string Template;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // One capture. An adapter that waits for a finger gives up when `ctx` ends
  // (deadline or client gone). The error's message is shown to the user as is.
  virtual Resultado<Credencial> Capturar(std::shared_ptr<contexto::Contexto> ctx) = 0;
  // Whether this adapter can capture on this machine now; asked on every
  // request, so it must be cheap.
  virtual bool Disponivel() = 0;
  // Display name, shown on the pages and written into the log.
  virtual std::string Nome() const = 0;
};

// Each call hands out instances of its own: adapters are never shared
// between requests.
using ListaDeAdapters = std::vector<std::unique_ptr<Adapter>>;
// Builds the adapter list. The entry builds the one the agent uses and hands
// it down with the agent's other parts.
using Provedor = std::function<ListaDeAdapters()>;

// A new list from `provedor`, in the order callers try and show the
// adapters; empty when there is no provider.
ListaDeAdapters AdaptersBiometricos(const Provedor& provedor);

}  // namespace zunaro::identificacao
