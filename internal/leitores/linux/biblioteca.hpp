#pragma once
// The reader facility on Linux, as the algorithms of leitores.hpp use it:
// libfprint's few calls. Included through leitores/leitores.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::leitores {

// An error as the reader library reports it.
struct FalhaLeitor {
  enum class Tipo { Geral, PermissaoNegada, Cancelada };
  Tipo tipo = Tipo::Geral;
  // "<domain> <code>: <message>", what goes between parentheses in our texts.
  std::string detalhe;
};

// A reader in the library's list. `dispositivo` keeps the library's object
// alive while somebody holds the entry.
struct Leitor {
  std::shared_ptr<void> dispositivo;
  std::size_t indice = 0;
  std::string nome;
  std::string driver;
  std::string idDispositivo;
  bool captura = false;  // can deliver an image
  bool aberto = false;
};

struct Imagem {
  std::int64_t largura = 0;
  std::int64_t altura = 0;
  std::int64_t bytes = 0;  // size of the image data
};

// Makes a pending call of the library return early. Thread-safe.
class Cancelamento {
 public:
  virtual ~Cancelamento() = default;
  virtual void Cancelar() = 0;
};

// The library calls, each blocking until the library answers. Any thread may
// call them; a pending Abrir or Capturar returns Cancelada once its
// Cancelamento is cancelled.
class Biblioteca {
 public:
  virtual ~Biblioteca() = default;
  // Loads the library (once; later calls are cheap). The error is the
  // loader's.
  virtual Status Carregar() = 0;
  virtual Resultado<std::vector<Leitor>> Listar() = 0;
  virtual std::shared_ptr<Cancelamento> NovoCancelamento() = 0;
  virtual std::expected<void, FalhaLeitor> Abrir(const Leitor& leitor, Cancelamento& c) = 0;
  // Waits for a finger, then for the image.
  virtual std::expected<Imagem, FalhaLeitor> Capturar(const Leitor& leitor, Cancelamento& c) = 0;
  virtual void Fechar(const Leitor& leitor) = 0;
};

}  // namespace zunaro::leitores
