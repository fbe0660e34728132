#pragma once
// Fingerprint readers as the operating system's own reader facility sees
// them, without any vendor SDK: the list of readers for the reader test page,
// and one image capture that proves a reader answers.
//
// On Linux the facility is libfprint. It is loaded on first use and kept
// loaded, so the agent starts and runs on a machine without it; every
// operation then reports that it is missing. libfprint's calls are made by
// one thread of its own that runs the GLib main context, never by a caller.
//
// The algorithms (deadlines, cancellation, releasing the device exactly once,
// the error texts) are written against Biblioteca, the few library calls they
// need, so that tests can put a fake in its place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"

namespace zunaro::leitores {

// One reader the facility lists.
struct DispositivoDetectado {
  std::string NomeAmigavel;
  std::string Fabricante;  // libfprint: the driver that serves the reader
  std::string InstanceID;  // "<driver>:<device id>", stable while plugged in
  std::string Status;
};

// The result of one generic capture.
struct AmostraGenerica {
  // Position of the reader in the facility's list (0 = first reader listed).
  std::uint32_t Unidade = 0;
  // Bytes of image data (width * height, one byte per pixel).
  std::int64_t Tamanho = 0;
};

// How long a listing may take before detection gives up.
inline constexpr std::chrono::seconds kPrazoDeteccao{10};

// ---- the seam ----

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

// The platform's library (libfprint-2.so.2 on Linux). One per process; its
// thread and state live until the process ends. The entry hands it down with
// the agent's other parts.
std::shared_ptr<Biblioteca> BibliotecaDoSistema();
// A library object that loads `arquivo` instead (tests of the loading path).
std::shared_ptr<Biblioteca> BibliotecaDoArquivo(std::string arquivo);

// ---- operations ----

// The readers the facility lists, in its order. Gives up at `ctx`'s end or
// after `prazo`, whichever comes first (a hung query then keeps running on
// its own thread; its answer is dropped).
Resultado<std::vector<DispositivoDetectado>> DetectarDispositivosBiometricos(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<contexto::Contexto> ctx,
    contexto::Contexto::Relogio::duration prazo = kPrazoDeteccao);

// One image from the first reader that can capture. No time limit of its own:
// `ctx` bounds it. When `ctx` ends first the pending capture is cancelled,
// the reader is closed by the capture's own thread once the library lets go,
// and the answer is "tempo esgotado esperando o dedo no leitor".
Resultado<AmostraGenerica> TestarCapturaGenericaWinBio(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<contexto::Contexto> ctx);

}  // namespace zunaro::leitores
