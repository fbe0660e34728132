#pragma once
// Fills a table of function pointers from a library opened with dlopen and
// remembers the first name missing: a table is taken whole or not at all,
// and the error names what an older library lacks.

#include <dlfcn.h>

#include <string>
#include <utility>

namespace zunaro::tardio {

class Simbolos {
 public:
  // `ausente`: a name an earlier table from the same library already found
  // missing; it stays the one reported.
  explicit Simbolos(void* biblioteca, std::string ausente = {})
      : biblioteca_(biblioteca), ausente_(std::move(ausente)) {}

  template <class T>
  void operator()(T& destino, const char* nome) {
    void* s = dlsym(biblioteca_, nome);
    if (s == nullptr && ausente_.empty()) ausente_ = nome;
    destino = reinterpret_cast<T>(s);
  }

  // The first name missing; empty when every one was found.
  const std::string& Ausente() const { return ausente_; }

 private:
  void* biblioteca_;
  std::string ausente_;
};

}  // namespace zunaro::tardio
