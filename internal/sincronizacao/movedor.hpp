#pragma once
// The mover: takes delivered items out of the queue off the thread that
// sends them. A pass hands it each delivered item; its one thread, owned by
// the Sincronizador and started at the first delivery, logs the item's line
// and renames its file into the queue's hidden folder (fila::MoverEntregue),
// in batches, while the pass sends the next punches: neither the line nor
// the rename waits for the exchange, nor the exchange for them. Each item's
// line still comes before its rename, in the order of delivery.
//
// The renames are flushed to the disk together rather than one flush each:
// a backlog after a long outage is drained at the speed of the backend, not
// of the disk. The flush comes within kConfirmarACada of the first unflushed
// move and when the pass ends (Concluir), however it ends. A rename is one
// step: a crash or a power cut leaves the item either in the queue or in the
// hidden folder, never in neither. An item delivered but not yet moved (or
// moved but not yet flushed) when the process dies is sent again by the
// next start, as the backend must tolerate anyway.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fila/contador.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace zunaro::sincronizacao {

class Movedor {
 public:
  // `contador` (may be null) hears of every moved item; `registro` gets the
  // delivered items' lines. Both must outlive the Movedor.
  Movedor(fila::Contador* contador, const Registro& registro);
  // Parar.
  ~Movedor();
  Movedor(const Movedor&) = delete;
  Movedor& operator=(const Movedor&) = delete;

  // Logs `linha` and moves the delivered item `id` of the queue folder `dir`
  // into its hidden folder, soon. Without the thread (it could not be
  // started, or Parar came), at once on the calling thread.
  void Mover(const std::filesystem::path& dir, std::string id, std::string linha);

  // Returns once everything handed to Mover is logged and moved, so the
  // caller's next line comes after theirs.
  void Esvaziar();

  // Esvaziar, then the moves made so far are flushed to the disk. The end
  // of a pass.
  void Concluir();

  // Moves and flushes what was handed over, then stops and joins the
  // thread. Calls after the first do nothing.
  void Parar();

  // How long a move may wait for the flush of its folder.
  static constexpr std::chrono::seconds kConfirmarACada{1};
  // How long the thread lets pass after a batch, so that the next batch
  // holds the deliveries of that time and a pass wakes it rarely, not per
  // punch.
  static constexpr std::chrono::milliseconds kJuntarEntregas{2};

 private:
  struct Entrega {
    std::filesystem::path dir;
    std::string id;
    std::string linha;
  };

  void laco();
  // Logs and moves one item; under disco_.
  void mover(const Entrega& e);
  // Flushes the folder of the moves not yet flushed; under disco_.
  void confirmar();

  fila::Contador* contador_;
  const Registro& registro_;

  // Held while items are moved and flushed: by the thread for a batch, by
  // Concluir for the final flush, by Mover without the thread.
  std::mutex disco_;
  std::filesystem::path pastaPendente_;  // folder with unflushed moves
  long pendentes_ = 0;                   // unflushed moves
  std::chrono::steady_clock::time_point desde_{};

  std::mutex mutex_;  // guards what follows
  std::condition_variable mudou_;
  std::condition_variable feito_;
  std::vector<Entrega> fila_;
  std::size_t pedidas_ = 0;
  std::size_t feitas_ = 0;
  bool esperando_ = false;
  bool iniciado_ = false;  // a start of the thread was tried
  bool parar_ = false;
  std::thread thread_;
};

}  // namespace zunaro::sincronizacao
