#include "sincronizacao/sincronizacao.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.hpp"

namespace zunaro::sincronizacao {

Registro RegistroDoLogger() {
  return Registro{
      [](std::string_view linha) { logger::Info("{}", linha); },
      [](std::string_view linha) { logger::Warn("{}", linha); },
      [](std::string_view linha) { logger::Error("{}", linha); },
  };
}

Sincronizacao::Sincronizacao(std::shared_ptr<Enviador> enviador, Sincronizador::LocalizarFila fila,
                             std::shared_ptr<const protecao::Protetor> protetor, Registro registro,
                             RegistroAtual atual)
    : pasta_(fila),
      contador_([this] { return pasta_.Obter(); }, protetor),
      sincronizador_(std::move(enviador), std::move(fila), std::move(protetor), registro,
                     &contador_),
      atual_(std::move(atual)),
      registro_(std::move(registro)) {}

Sincronizacao::~Sincronizacao() {
  Parar();
}

void Sincronizacao::garantirTrabalhador() {
  if (parar_ || trabalhador_.joinable()) return;
  // Started on first use, so an agent part that never synchronizes (a test,
  // a fuzz target) costs no thread.
  try {
    trabalhador_ = std::thread([this] { laco(); });
  } catch (const std::system_error& e) {
    registro_.Error(fmt::format("falha ao iniciar sincronização: {}", e.what()));
  }
}

void Sincronizacao::SincronizarPendentes(std::shared_ptr<const config::Config> cfg) {
  if (!cfg) return;
  // The pass counts from memory once the watch is up (a no-op when it is).
  contador_.Iniciar();
  std::lock_guard trava(mutex_);
  if (parar_) return;
  pedido_ = std::move(cfg);
  ultimoPedido_ = Relogio::now();
  garantirTrabalhador();
  mudou_.notify_all();
}

void Sincronizacao::IniciarPeriodica(Relogio::duration periodo) {
  std::lock_guard trava(mutex_);
  if (parar_ || periodo_) return;
  periodo_ = periodo;
  proximoTique_ = Relogio::now() + periodo;
  ultimoPedido_ = Relogio::now();
  garantirTrabalhador();
  mudou_.notify_all();
  contador_.Iniciar();
}

void Sincronizacao::Parar() {
  std::thread trabalhador;
  {
    std::lock_guard trava(mutex_);
    if (parar_) return;
    parar_ = true;
    pedido_.reset();
    trabalhador = std::move(trabalhador_);
    mudou_.notify_all();
  }
  sincronizador_.Interromper();
  if (trabalhador.joinable()) trabalhador.join();
  // No pass runs any more: what the last one delivered is moved by now.
  sincronizador_.Parar();
  contador_.Parar();
}

bool Sincronizacao::varrer() {
  auto dir = pasta_.Obter();
  // A folder that cannot be had now is swept after the next pass.
  if (!dir) return true;
  return fila::VarrerEntregues(*dir, kVarrerPorVez);
}

bool Sincronizacao::Ocupada() const {
  std::lock_guard trava(mutex_);
  return rodando_ || pedido_ != nullptr;
}

void Sincronizacao::laco() {
  for (;;) {
    std::shared_ptr<const config::Config> cfg;
    bool tique = false;
    {
      std::unique_lock trava(mutex_);
      for (;;) {
        if (parar_) return;
        if (pedido_) break;
        const auto agora = Relogio::now();
        if (periodo_ && agora >= proximoTique_) break;
        const auto varrerEm = ultimoPedido_ + kSilencioAntesDeVarrer;
        if (varrer_ && agora >= varrerEm) {
          trava.unlock();
          const bool vazio = varrer();
          trava.lock();
          if (vazio) varrer_ = false;
          continue;
        }
        auto ate = Relogio::time_point::max();
        if (periodo_) ate = proximoTique_;
        if (varrer_) ate = std::min(ate, varrerEm);
        if (ate == Relogio::time_point::max()) {
          mudou_.wait(trava);
        } else {
          mudou_.wait_until(trava, ate);
        }
      }
      if (periodo_ && Relogio::now() >= proximoTique_) {
        tique = true;
        proximoTique_ += *periodo_;
      }
      // A tick and a request that meet are one pass.
      cfg = std::move(pedido_);
      pedido_.reset();
      rodando_ = true;
    }
    // Read outside the lock: the store takes a lock of its own.
    if (!cfg && tique && atual_) cfg = atual_();
    if (cfg) sincronizador_.passar(*cfg);
    std::lock_guard trava(mutex_);
    rodando_ = false;
    if (cfg) varrer_ = true;
    // A tick that fell due during the pass is served at once; any further
    // ones missed meanwhile are dropped.
    if (periodo_) proximoTique_ = std::max(proximoTique_, Relogio::now());
    mudou_.notify_all();
  }
}

}  // namespace zunaro::sincronizacao
