/*
 * Keeps a set of the file names of readable queue items and answers counts from its size. Iniciar
 * opens a watch and starts one thread on laco, which fills the set from the folder and then
 * applies the watch's events, while Adicionado and Removido change the same set directly. mutex_
 * guards the set and the state flags, and is released during folder and file reads. Until the
 * first reading is in place, and after the loop ends, Contar reads the folder instead.
 */
#include "fila/contador.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "fila/fila.hpp"

namespace zunaro::fila {

namespace fs = std::filesystem;

Contador::Contador(LocalizarFila fila, std::shared_ptr<const protecao::Protetor> protetor,
                   NovaVigia novaVigia)
    : fila_(std::move(fila)), protetor_(std::move(protetor)), novaVigia_(std::move(novaVigia)) {}

Contador::~Contador() {
  Parar();
}

bool Contador::legivel(const fs::path& pasta, const std::string& nome) const {
  return nomeDeItem(nome) && LerArquivo(pasta / arquivo::CaminhoUtf8(nome), *protetor_).has_value();
}

Resultado<std::unordered_set<std::string>> Contador::ler(const fs::path& pasta) const {
  std::unordered_set<std::string> nomes;
  Status s =
      ParaCadaItem(pasta, *protetor_, [&](const std::string& nome, Item&&) { nomes.insert(nome); });
  if (!s) return Falha(s.error());
  return nomes;
}

void Contador::Iniciar() {
  {
    std::lock_guard trava(mutex_);
    if (parado_ || rodando_) return;
    const auto agora = Relogio::now();
    if (agora < proximaTentativa_) return;
    // Set before the attempt, so a failure also waits: a try at 100 s makes calls before 110 s
    // return above. It also turns away a second caller while the first opens the watch without the
    // lock.
    proximaTentativa_ = agora + kNovaTentativa;
    // A watch that ended: its thread has left its loop and only returns.
    if (thread_.joinable()) thread_.join();
    vigia_.reset();
  }
  auto pasta = fila_();
  if (!pasta) return;
  auto vigia = novaVigia_(*pasta);
  if (!vigia) return;

  std::lock_guard trava(mutex_);
  // Checked again because Parar may have run while the lock was released; the new watch is then
  // dropped unused.
  if (parado_ || rodando_) return;
  vigia_ = std::move(*vigia);
  rodando_ = true;
  try {
    // The thread borrows the raw pointer, so vigia_ may be reset only after the thread is joined.
    thread_ = std::thread([this, p = *pasta, v = vigia_.get()] { laco(p, v); });
  } catch (const std::system_error&) {
    // Without the thread every count reads the folder, as without a watch.
    rodando_ = false;
    vigia_.reset();
  }
}

void Contador::laco(fs::path pasta, Vigia* vigia) {
  // The watch is up before the folder is read, so nothing that changes
  // meanwhile is missed; an event for a change the reading already saw is
  // applied again, to the same effect.
  auto lidos = ler(pasta);
  if (lidos) {
    std::lock_guard trava(mutex_);
    if (!parado_) {
      nomes_ = std::move(*lidos);
      pronto_ = true;
    }
  }
  bool primeiro = true;
  while (lidos) {
    if (!primeiro) {
      std::unique_lock trava(mutex_);
      // True means stopped; a plain timeout returns false and the loop goes on to the next batch.
      if (parou_.wait_for(trava, kJuntarEventos, [&] { return parado_; })) break;
    }
    primeiro = false;
    auto eventos = vigia->Aguardar();
    if (!eventos) break;
    {
      std::lock_guard trava(mutex_);
      if (parado_) break;
    }
    for (const auto& e : *eventos) {
      using Tipo = Vigia::Evento::Tipo;
      if (e.tipo == Tipo::Transbordou) {
        lidos = ler(pasta);
        // Leaves only the batch; the outer loop then ends on its own condition, and counts go back
        // to the folder.
        if (!lidos) break;
        std::lock_guard trava(mutex_);
        nomes_ = std::move(*lidos);
        continue;
      }
      if (!nomeDeItem(e.nome)) continue;
      if (e.tipo == Tipo::Removido) {
        std::lock_guard trava(mutex_);
        nomes_.erase(e.nome);
        continue;
      }
      if (e.tipo == Tipo::Criado) {
        // Our own writes publish complete files, and Adicionado has usually
        // counted them already; a name made by hand is read once written.
        std::lock_guard trava(mutex_);
        if (nomes_.contains(e.nome)) continue;
      }
      const bool ok = legivel(pasta, e.nome);
      std::lock_guard trava(mutex_);
      if (ok) {
        nomes_.insert(e.nome);
      } else {
        nomes_.erase(e.nome);
      }
    }
  }
  std::lock_guard trava(mutex_);
  pronto_ = false;
  rodando_ = false;
}

bool Contador::Pronto() const {
  std::lock_guard trava(mutex_);
  return pronto_;
}

std::optional<std::int64_t> Contador::EmMemoria() const {
  std::lock_guard trava(mutex_);
  if (!pronto_) return std::nullopt;
  return static_cast<std::int64_t>(nomes_.size());
}

Resultado<std::int64_t> Contador::Contar() {
  {
    std::lock_guard trava(mutex_);
    if (pronto_) return static_cast<std::int64_t>(nomes_.size());
  }
  Iniciar();
  auto pasta = fila_();
  if (!pasta) return Falha(pasta.error());
  return fila::Contar(*pasta, *protetor_);
}

void Contador::Adicionado(std::string_view id) {
  std::string nome(id);
  nome += ".json";
  std::lock_guard trava(mutex_);
  // Names are unique in the set, so a later watch event for the same file does not count it twice.
  if (pronto_) nomes_.insert(std::move(nome));
}

void Contador::Removido(std::string_view id) {
  std::string nome(id);
  nome += ".json";
  std::lock_guard trava(mutex_);
  nomes_.erase(nome);
}

void Contador::Parar() {
  std::thread thread;
  {
    std::lock_guard trava(mutex_);
    if (parado_) return;
    parado_ = true;
    pronto_ = false;
    if (vigia_) vigia_->Interromper();
    // Taken out under the lock but joined without it, since laco needs mutex_ to finish.
    thread = std::move(thread_);
  }
  parou_.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard trava(mutex_);
  vigia_.reset();
}

}  // namespace zunaro::fila
