#include "winui/janelas.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "winui/janela_protocolo.hpp"
#include "winui/textos.hpp"

namespace zunaro::winui {

TabelaJanelas::TabelaJanelas(std::shared_ptr<LancadorJanelas> lancador, Mostrador mostrar)
    : estado_(std::make_shared<Estado>()),
      lancador_(std::move(lancador)),
      mostrar_(std::move(mostrar)) {}

void TabelaJanelas::Abrir(EspecJanela espec) {
  std::shared_ptr<ProcessoJanela> aberta;
  {
    std::lock_guard trava(estado_->mu);
    auto it = estado_->abertas.find(espec.chave);
    if (it != estado_->abertas.end()) {
      // Still starting: its window is on the way, a second one would only
      // be a duplicate (a double click on the menu entry).
      if (!it->second) return;
      aberta = it->second;
    } else {
      estado_->abertas.emplace(espec.chave, nullptr);
    }
  }
  if (aberta) {
    aberta->Trazer();
    return;
  }
  const std::string chave = espec.chave;
  // Detached: the watcher waits for a helper window that ends only when the
  // user closes it or when the agent's process has gone (the end of its
  // channel), so joining it at the agent's stop would wait for ever. It owns
  // what it touches (the table's state, the launcher) and the process end
  // takes it.
  try {
    std::thread(vigiar, estado_, lancador_, mostrar_, std::move(espec)).detach();
  } catch (const std::system_error&) {
    // No thread, no window; the key must not stay reserved for ever.
    std::lock_guard trava(estado_->mu);
    estado_->abertas.erase(chave);
    estado_->mudou.notify_all();
  }
}

void TabelaJanelas::vigiar(std::shared_ptr<Estado> estado,
                           std::shared_ptr<LancadorJanelas> lancador, Mostrador mostrar,
                           EspecJanela espec) {
  auto remover = [&] {
    std::lock_guard trava(estado->mu);
    estado->abertas.erase(espec.chave);
    estado->mudou.notify_all();
  };
  auto processo = lancador->Lancar(espec);
  if (!processo) {
    remover();
    if (mostrar)
      mostrar(espec.titulo, std::string(kFalhaIniciarJanela) + processo.error().Mensagem());
    return;
  }
  {
    std::lock_guard trava(estado->mu);
    estado->abertas[espec.chave] = *processo;
    estado->mudou.notify_all();
  }
  const int saida = (*processo)->Aguardar();
  remover();
  // After the removal, so that the user can ask again while the box is up.
  if (saida == kSaidaSemNavegador && mostrar) mostrar(espec.titulo, kFalhaCriarJanela);
}

bool TabelaJanelas::Presente(std::string_view chave) const {
  std::lock_guard trava(estado_->mu);
  return estado_->abertas.find(chave) != estado_->abertas.end();
}

bool TabelaJanelas::AguardarAusente(std::string_view chave,
                                    std::chrono::milliseconds limite) const {
  std::unique_lock trava(estado_->mu);
  return estado_->mudou.wait_for(
      trava, limite, [&] { return estado_->abertas.find(chave) == estado_->abertas.end(); });
}

}  // namespace zunaro::winui
