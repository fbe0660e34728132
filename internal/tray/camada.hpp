#pragma once
// The tray layer: the notification-area icon, its tooltip and its pop-up
// menu. The shell (tray.hpp) drives it through this interface only; the
// desktop's own implementation lives in <plataforma>/tray.cpp and the tests
// use a recording fake.
//
// Every operation may be called from any thread; Executar takes the thread it
// is called on (the program's main thread) for the layer's loop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::tray {

// One menu entry, as the layer numbers them (1, 2, ... in order of adding).
using Entrada = int;

// Icon image bytes (PNG on Linux, an .ico file on Windows), used as they are.
using Imagem = std::span<const unsigned char>;

class Camada {
 public:
  virtual ~Camada() = default;

  // Runs the layer until it ends. `aoFicarPronta` runs once, on a thread of
  // its own, after the icon exists; `aoSair` runs on the calling thread when
  // the layer is torn down (a quit request or the end of the session), after
  // the icon has left the notification area and before Executar returns.
  virtual void Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) = 0;

  virtual void DefinirIcone(Imagem imagem) = 0;
  virtual void DefinirDica(std::string_view dica) = 0;

  // Entries are appended to the menu; the help text is the entry's tooltip.
  virtual Entrada AdicionarItem(std::string_view titulo, std::string_view ajuda) = 0;
  virtual Entrada AdicionarCaixa(std::string_view titulo, std::string_view ajuda, bool marcada) = 0;
  virtual Entrada AdicionarSubitem(Entrada pai, std::string_view titulo,
                                   std::string_view ajuda) = 0;
  virtual void AdicionarSeparador() = 0;

  // Each change shows in the menu at once.
  virtual void DefinirIconeItem(Entrada entrada, Imagem imagem) = 0;
  virtual void DefinirTitulo(Entrada entrada, std::string_view titulo) = 0;
  virtual void Desabilitar(Entrada entrada) = 0;
  virtual void Marcar(Entrada entrada, bool marcada) = 0;

  // Waits for the next click on any of `entradas` and returns which one was
  // clicked; nothing once the layer has been asked to quit. A click that
  // nobody waits for at that moment is dropped, never kept for later.
  virtual std::optional<Entrada> EsperarClique(std::span<const Entrada> entradas) = 0;

  // Asks the layer to end; only the first request has an effect.
  virtual void Sair() = 0;
};

// Where clicks meet the tasks that wait for them; shared by every layer.
class Cliques {
 public:
  // Hands a click to a task waiting for `entrada`; false (the click is
  // dropped) when none waits or the layer has ended.
  bool Entregar(Entrada entrada);
  // See Camada::EsperarClique.
  std::optional<Entrada> Esperar(std::span<const Entrada> entradas);
  // Ends every wait, present and future. Only the first call counts; it
  // answers true for that one.
  bool Encerrar();
  bool Encerrado() const;
  // True when some task is waiting for `entrada` right now (tests poll this).
  bool Aguardando(Entrada entrada) const;

 private:
  struct Espera {
    std::vector<Entrada> entradas;
    std::optional<Entrada> recebida;
  };
  mutable std::mutex mutex_;
  std::condition_variable mudou_;
  std::vector<Espera*> esperas_;
  bool encerrado_ = false;
};

// The desktop's tray layer. Fails when there is no graphical session (no
// display, or the toolkit cannot open it); the agent then runs without icon.
// The layer lives until the process ends. Others that use the same toolkit
// learn when its loop starts (`lacoIniciado`, on the loop's thread, before
// it runs) and when it has ended (`lacoEncerrado`, same thread, after).
Resultado<Camada*> CamadaDoSistema(std::function<void()> lacoIniciado = {},
                                   std::function<void()> lacoEncerrado = {});

}  // namespace zunaro::tray
