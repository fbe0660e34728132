#include "sincronizacao/movedor.hpp"

#include <system_error>
#include <utility>

#include "fila/fila.hpp"

namespace zunaro::sincronizacao {

Movedor::Movedor(fila::Contador* contador, const Registro& registro)
    : contador_(contador), registro_(registro) {}

Movedor::~Movedor() {
  Parar();
}

void Movedor::Mover(const std::filesystem::path& dir, std::string id, std::string linha) {
  bool acordar = false;
  {
    std::lock_guard trava(mutex_);
    if (!iniciado_ && !parar_) {
      iniciado_ = true;
      // Started at the first delivery, so a Sincronizador that never
      // delivers (a test, an agent whose backend stays away) costs no thread.
      try {
        thread_ = std::thread([this] { laco(); });
      } catch (const std::system_error&) {
        // Without the thread each item is moved by its pass, at once.
      }
    }
    if (thread_.joinable() && !parar_) {
      fila_.push_back({dir, std::move(id), std::move(linha)});
      ++pedidas_;
      acordar = esperando_;
    } else {
      // Under mutex_ too: a Parar that runs meanwhile waits for this item.
      std::lock_guard disco(disco_);
      mover({dir, std::move(id), std::move(linha)});
      return;
    }
  }
  if (acordar) mudou_.notify_all();
}

void Movedor::Esvaziar() {
  std::unique_lock trava(mutex_);
  feito_.wait(trava, [&] { return feitas_ == pedidas_; });
}

void Movedor::Concluir() {
  Esvaziar();
  std::lock_guard disco(disco_);
  confirmar();
}

void Movedor::Parar() {
  std::thread thread;
  {
    std::lock_guard trava(mutex_);
    if (parar_) return;
    parar_ = true;
    thread = std::move(thread_);
  }
  mudou_.notify_all();
  // The thread moves everything handed to it before it ends.
  if (thread.joinable()) thread.join();
  std::lock_guard disco(disco_);
  confirmar();
}

void Movedor::laco() {
  std::vector<Entrega> lote;
  for (;;) {
    {
      std::unique_lock trava(mutex_);
      esperando_ = true;
      mudou_.wait(trava, [&] { return parar_ || !fila_.empty(); });
      esperando_ = false;
      if (fila_.empty()) return;  // parar_
      lote.swap(fila_);
    }
    {
      std::lock_guard disco(disco_);
      for (const auto& e : lote) mover(e);
    }
    {
      std::lock_guard trava(mutex_);
      feitas_ += lote.size();
    }
    feito_.notify_all();
    lote.clear();
    std::unique_lock trava(mutex_);
    if (!parar_) mudou_.wait_for(trava, kJuntarEntregas, [&] { return parar_; });
  }
}

void Movedor::mover(const Entrega& e) {
  registro_.Info(e.linha);
  // A file that cannot be moved is offered again next pass; the backend is
  // the one to recognise the repeat.
  if (!fila::MoverEntregue(e.dir, e.id)) return;
  if (contador_) contador_->Removido(e.id);
  if (pendentes_ > 0 && e.dir != pastaPendente_) confirmar();
  const auto agora = std::chrono::steady_clock::now();
  if (pendentes_++ == 0) {
    desde_ = agora;
    pastaPendente_ = e.dir;
  }
  if (agora - desde_ >= kConfirmarACada) confirmar();
}

void Movedor::confirmar() {
  if (pendentes_ == 0) return;
  (void)fila::ConfirmarRemocoes(pastaPendente_);
  pendentes_ = 0;
}

}  // namespace zunaro::sincronizacao
