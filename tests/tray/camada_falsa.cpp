/*
 * Keeps the menu in a vector and logs calls as text, so a test can read back both. Shell threads
 * and the test share that state under mutex_, and readers get copies. A test's click is turned
 * from a title into an id and handed to cliques_, where a task must already be waiting in
 * EsperarClique. Both the exit request and the end of the on-ready action are signalled through
 * sair_, so each waiter checks its own predicate.
 */
#include "camada_falsa.hpp"

#include <fmt/format.h>

#include <thread>

namespace zunaro::tray::teste {

// A Sair that comes before the wait is not lost: the counter is already above 0 and the wait
// returns at once. Nothing resets it, so a second Executar would not block.
void CamadaFalsa::Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) {
  anotar("Executar");
  {
    std::lock_guard trava(mutex_);
    // Set before the thread exists; otherwise EsperarPronta could see false and return while the
    // action was still to come.
    prontaAtiva_ = true;
  }
  std::thread([this, pronta = std::move(aoFicarPronta)] {
    pronta();
    std::lock_guard trava(mutex_);
    prontaAtiva_ = false;
    // Notified with the mutex held: the waiter may be the destructor, which cannot go on to
    // destroy sair_ until this lock is released.
    sair_.notify_all();
  }).detach();
  {
    std::unique_lock trava(mutex_);
    sair_.wait(trava, [&] { return pedidosDeSaida_ > 0; });
  }
  anotar("aoSair");
  aoSair();
}

CamadaFalsa::~CamadaFalsa() {
  EsperarPronta();
}

void CamadaFalsa::EsperarPronta() {
  std::unique_lock trava(mutex_);
  sair_.wait(trava, [&] { return !prontaAtiva_; });
}

void CamadaFalsa::DefinirIcone(Imagem imagem) {
  anotar(fmt::format("DefinirIcone({} bytes)", imagem.size()));
  std::lock_guard trava(mutex_);
  bytesIcone_ = imagem.size();
}

void CamadaFalsa::DefinirDica(std::string_view dica) {
  anotar(fmt::format("DefinirDica({})", dica));
  std::lock_guard trava(mutex_);
  dica_ = dica;
}

Entrada CamadaFalsa::AdicionarItem(std::string_view titulo, std::string_view ajuda) {
  anotar(fmt::format("AdicionarItem({}, {})", titulo, ajuda));
  std::lock_guard trava(mutex_);
  ItemFalso i;
  // Position plus one, read under the same lock as the push so that ids stay unique. The first is
  // 1, which leaves 0 to mean no parent.
  i.id = static_cast<Entrada>(menu_.size() + 1);
  i.titulo = titulo;
  i.ajuda = ajuda;
  i.titulos.emplace_back(titulo);
  menu_.push_back(i);
  return i.id;
}

Entrada CamadaFalsa::AdicionarCaixa(std::string_view titulo, std::string_view ajuda, bool marcada) {
  anotar(fmt::format("AdicionarCaixa({}, {}, {})", titulo, ajuda, marcada));
  std::lock_guard trava(mutex_);
  ItemFalso i;
  i.tipo = ItemFalso::Tipo::caixa;
  i.id = static_cast<Entrada>(menu_.size() + 1);
  i.titulo = titulo;
  i.ajuda = ajuda;
  i.marcado = marcada;
  i.titulos.emplace_back(titulo);
  menu_.push_back(i);
  return i.id;
}

Entrada CamadaFalsa::AdicionarSubitem(Entrada pai, std::string_view titulo,
                                      std::string_view ajuda) {
  anotar(fmt::format("AdicionarSubitem({}, {}, {})", pai, titulo, ajuda));
  std::lock_guard trava(mutex_);
  ItemFalso i;
  i.tipo = ItemFalso::Tipo::subitem;
  i.id = static_cast<Entrada>(menu_.size() + 1);
  i.pai = pai;
  i.titulo = titulo;
  i.ajuda = ajuda;
  i.titulos.emplace_back(titulo);
  menu_.push_back(i);
  return i.id;
}

void CamadaFalsa::AdicionarSeparador() {
  anotar("AdicionarSeparador");
  std::lock_guard trava(mutex_);
  ItemFalso i;
  i.tipo = ItemFalso::Tipo::separador;
  // Separators use up an id too: after two items this one is 3 and the next entry is 4.
  i.id = static_cast<Entrada>(menu_.size() + 1);
  menu_.push_back(i);
}

void CamadaFalsa::DefinirIconeItem(Entrada entrada, Imagem imagem) {
  anotar(fmt::format("DefinirIconeItem({}, {} bytes)", entrada, imagem.size()));
  std::lock_guard trava(mutex_);
  if (auto* i = achar(entrada)) i->bytesIcone = imagem.size();
}

void CamadaFalsa::DefinirTitulo(Entrada entrada, std::string_view titulo) {
  anotar(fmt::format("DefinirTitulo({}, {})", entrada, titulo));
  std::lock_guard trava(mutex_);
  if (auto* i = achar(entrada)) {
    i->titulo = titulo;
    i->titulos.emplace_back(titulo);
  }
}

void CamadaFalsa::Desabilitar(Entrada entrada) {
  anotar(fmt::format("Desabilitar({})", entrada));
  std::lock_guard trava(mutex_);
  if (auto* i = achar(entrada)) i->desabilitado = true;
}

void CamadaFalsa::Marcar(Entrada entrada, bool marcada) {
  anotar(fmt::format("Marcar({}, {})", entrada, marcada));
  std::lock_guard trava(mutex_);
  if (auto* i = achar(entrada)) i->marcado = marcada;
}

std::optional<Entrada> CamadaFalsa::EsperarClique(std::span<const Entrada> entradas) {
  return cliques_.Esperar(entradas);
}

void CamadaFalsa::Sair() {
  anotar("Sair");
  // Clicks are closed before the counter wakes Executar, so none can be delivered once the on-exit
  // action runs.
  cliques_.Encerrar();
  std::lock_guard trava(mutex_);
  ++pedidosDeSaida_;
  sair_.notify_all();
}

std::optional<ItemFalso> CamadaFalsa::Item(std::string_view titulo) const {
  std::lock_guard trava(mutex_);
  for (const auto& i : menu_) {
    if (i.titulo == titulo) return i;
  }
  return std::nullopt;
}

std::optional<ItemFalso> CamadaFalsa::ItemPorId(Entrada id) const {
  std::lock_guard trava(mutex_);
  // With 12 entries, id 12 reads index 11, while 13 and the parentless 0 give nothing.
  if (id < 1 || static_cast<std::size_t>(id) > menu_.size()) return std::nullopt;
  return menu_[static_cast<std::size_t>(id - 1)];
}

std::vector<ItemFalso> CamadaFalsa::Menu() const {
  std::lock_guard trava(mutex_);
  return menu_;
}

std::vector<std::string> CamadaFalsa::Chamadas() const {
  std::lock_guard trava(mutex_);
  return chamadas_;
}

std::string CamadaFalsa::Dica() const {
  std::lock_guard trava(mutex_);
  return dica_;
}

std::size_t CamadaFalsa::BytesIcone() const {
  std::lock_guard trava(mutex_);
  return bytesIcone_;
}

int CamadaFalsa::PedidosDeSaida() const {
  std::lock_guard trava(mutex_);
  return pedidosDeSaida_;
}

// Matches the present title, so a replaced one finds nothing and is not logged. A found entry is
// logged even when no task takes the click.
bool CamadaFalsa::Clicar(std::string_view titulo) {
  auto i = Item(titulo);
  if (!i) return false;
  anotar(fmt::format("clique({})", titulo));
  return cliques_.Entregar(i->id);
}

bool CamadaFalsa::EsperarAguardando(std::string_view titulo, std::chrono::milliseconds prazo) {
  return EsperarQue(
      [&] {
        auto i = Item(titulo);
        return i && cliques_.Aguardando(i->id);
      },
      prazo);
}

// The condition runs without mutex_, so it may call the locking readers. It is tested before the
// clock: a zero prazo still gets one try.
bool CamadaFalsa::EsperarQue(const std::function<bool()>& condicao,
                             std::chrono::milliseconds prazo) const {
  const auto limite = std::chrono::steady_clock::now() + prazo;
  while (!condicao()) {
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Locks mutex_, which is not recursive, so callers must log before taking the lock themselves.
void CamadaFalsa::anotar(std::string chamada) {
  std::lock_guard trava(mutex_);
  chamadas_.push_back(std::move(chamada));
}

// The caller must hold mutex_ and drop the pointer before releasing it, since a later push_back
// may move the entries.
ItemFalso* CamadaFalsa::achar(Entrada id) {
  if (id < 1 || static_cast<std::size_t>(id) > menu_.size()) return nullptr;
  return &menu_[static_cast<std::size_t>(id - 1)];
}

}  // namespace zunaro::tray::teste
