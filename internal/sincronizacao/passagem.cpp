#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sincronizacao/sincronizacao.hpp"
#include "sincronizacao/textos.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::sincronizacao {

namespace {
// Items the backend rejected this many times are kept but not offered again.
constexpr std::int64_t kLimiteTentativas = 5;
// A temporary file this old belongs to a write that will never finish (its
// process was killed); a live write takes milliseconds.
constexpr std::chrono::hours kIdadeTemporarioAbandonado{1};
// How long a delivered item's removal may wait for the flush of the folder.
constexpr std::chrono::seconds kConfirmarRemocoesACada{1};

// How long the mover lets pass after a batch, so that the next batch holds
// the deliveries of that time and the pass wakes it rarely, not per punch.
constexpr std::chrono::milliseconds kJuntarEntregas{2};

// Delivered items leave the queue by a rename into its hidden folder, and
// those renames are flushed to the disk together rather than one flush each:
// a backlog after a long outage is drained at the speed of the backend, not
// of the disk. The flush comes within kConfirmarRemocoesACada of the first
// unflushed removal and when the pass ends, however it ends. A power cut in
// between can only bring back items already delivered, which are then sent
// again, as the backend must tolerate anyway. Deleting the files is the
// sweeper's business, off the pass (Sincronizacao).
//
// The delivered item's log line and its rename are done by a thread of the
// pass's own (started at the first delivery, joined when the pass ends), in
// batches, while the pass sends the next punches: neither the line nor the
// rename waits for the exchange, nor the exchange for them. Each item's
// line still comes before its rename, in the order of delivery. An item
// delivered but not yet moved when the process dies is sent again by the
// next start, as after a power cut. Esvaziar lets the pass's own lines
// come after the lines of what it delivered before them.
class Remocoes {
 public:
  Remocoes(const std::filesystem::path& dir, fila::Contador* contador, const Registro& registro)
      : dir_(dir), contador_(contador), registro_(registro) {}
  ~Remocoes() {
    {
      std::lock_guard trava(mutex_);
      fim_ = true;
    }
    mudou_.notify_all();
    if (mover_.joinable()) mover_.join();
    Confirmar();
  }
  Remocoes(const Remocoes&) = delete;
  Remocoes& operator=(const Remocoes&) = delete;

  // Logs `linha` and takes the delivered item `id` out of the queue, soon.
  void Remover(std::string id, std::string linha) {
    if (!iniciado_) {
      iniciado_ = true;
      try {
        mover_ = std::thread([this] { laco(); });
      } catch (const std::system_error&) {
        // Without the thread each item is moved here, at once.
      }
    }
    if (!mover_.joinable()) {
      remover(id, linha);
      return;
    }
    bool acordar = false;
    {
      std::lock_guard trava(mutex_);
      fila_.push_back({std::move(id), std::move(linha)});
      ++pedidas_;
      acordar = esperando_;
    }
    if (acordar) mudou_.notify_all();
  }

  // Returns once everything handed to Remover is logged and moved.
  void Esvaziar() {
    std::unique_lock trava(mutex_);
    feito_.wait(trava, [&] { return feitas_ == pedidas_; });
  }

 private:
  struct Entrega {
    std::string id;
    std::string linha;
  };

  void laco() {
    std::vector<Entrega> lote;
    for (;;) {
      {
        std::unique_lock trava(mutex_);
        esperando_ = true;
        mudou_.wait(trava, [&] { return fim_ || !fila_.empty(); });
        esperando_ = false;
        if (fila_.empty()) return;  // fim_
        lote.swap(fila_);
      }
      for (const auto& e : lote) remover(e.id, e.linha);
      {
        std::lock_guard trava(mutex_);
        feitas_ += lote.size();
      }
      feito_.notify_all();
      lote.clear();
      std::unique_lock trava(mutex_);
      if (!fim_) mudou_.wait_for(trava, kJuntarEntregas, [&] { return fim_; });
    }
  }

  void remover(std::string_view id, std::string_view linha) {
    registro_.Info(linha);
    // A file that cannot be moved is offered again next pass; the backend
    // is the one to recognise the repeat.
    if (!fila::MoverEntregue(dir_, id)) return;
    if (contador_) contador_->Removido(id);
    const auto agora = std::chrono::steady_clock::now();
    if (pendentes_++ == 0) desde_ = agora;
    if (agora - desde_ >= kConfirmarRemocoesACada) Confirmar();
  }

  void Confirmar() {
    if (pendentes_ == 0) return;
    (void)fila::ConfirmarRemocoes(dir_);
    pendentes_ = 0;
  }

  const std::filesystem::path& dir_;
  fila::Contador* contador_;
  const Registro& registro_;
  // Only the thread that moves files (the mover, or the pass without one,
  // or the destructor after the join) touches these two.
  long pendentes_ = 0;
  std::chrono::steady_clock::time_point desde_{};
  bool iniciado_ = false;  // the pass's thread only
  std::thread mover_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable mudou_;
  std::condition_variable feito_;
  std::vector<Entrega> fila_;
  std::size_t pedidas_ = 0;
  std::size_t feitas_ = 0;
  bool esperando_ = false;
  bool fim_ = false;
};
}  // namespace

Sincronizador::Sincronizador(std::shared_ptr<Enviador> enviador, LocalizarFila fila,
                             std::shared_ptr<const protecao::Protetor> protetor, Registro registro,
                             fila::Contador* contador)
    : enviador_(std::move(enviador)),
      fila_(std::move(fila)),
      protetor_(std::move(protetor)),
      registro_(std::move(registro)),
      contador_(contador) {}

void Sincronizador::Interromper() {
  interrompido_.store(true);
  enviador_->Interromper();
}

bool Sincronizador::interrompida() {
  if (!interrompido_.load()) return false;
  // What was not sent stays queued for the next start of the agent.
  registro_.Info("sincronização: passagem interrompida pelo encerramento do agente");
  return true;
}

bool Sincronizador::pareado(const config::Config& cfg) {
  const bool agora = !cfg.TerminalToken.empty();
  // Said once per change; an agent that starts paired says nothing.
  if (pareado_ != agora) {
    if (!agora) {
      registro_.Warn(textos::kSemToken);
    } else if (pareado_.has_value()) {
      registro_.Info(textos::kPareado);
    }
    pareado_ = agora;
  }
  return agora;
}

void Sincronizador::passar(const config::Config& cfg) {
  // Unpaired, the queue waits untouched: no send, so no attempt counted.
  if (!pareado(cfg)) return;
  auto dir = fila_();
  if (!dir) {
    registro_.Error(fmt::format("sincronização: não foi possível localizar a fila off-line: {}",
                                dir.error().Mensagem()));
    return;
  }
  // Leftovers of a killed process only go once they are an hour old: one
  // sweep an hour spares every pass a second walk of a long backlog.
  const auto agora = std::chrono::steady_clock::now();
  if (!ultimaLimpeza_ || agora - *ultimaLimpeza_ >= kIdadeTemporarioAbandonado) {
    fila::LimparTemporarios(*dir, kIdadeTemporarioAbandonado);
    ultimaLimpeza_ = agora;
  }
  // After a pass that found the backend unreachable, the next one offers
  // the punch that failed, alone, before the queue is listed: a punch that
  // comes while the backend is still away costs one read and one attempt,
  // and the first one after it is back goes out at once with the rest.
  std::vector<std::string> nomes;
  std::int64_t pendentes = 0;
  bool sondagem = false;
  // The next item's file, read ahead (while the backend answered the last
  // send, or the probe's own), and its name.
  std::optional<Resultado<fila::Item>> adiantado;
  std::string nomeAdiantado;
  if (recusado_) {
    if (auto item = fila::Ler(*dir, *protetor_, *recusado_);
        item && item->Tentativas < kLimiteTentativas) {
      nomes.push_back(*recusado_);
      sondagem = true;
      nomeAdiantado = *recusado_;
      adiantado = std::move(item);
    }
    recusado_.reset();
  }
  if (!sondagem) {
    auto listados = fila::ListarNomes(*dir);
    if (!listados) {
      registro_.Error(fmt::format("sincronização: falha ao listar fila off-line: {}",
                                  listados.error().Mensagem()));
      return;
    }
    nomes = std::move(*listados);
    if (nomes.empty()) return;
  }
  if (contador_ && contador_->Pronto()) {
    pendentes = contador_->Contar().value_or(0);
  } else if (sondagem) {
    auto listados = fila::ListarNomes(*dir);
    pendentes = listados ? static_cast<std::int64_t>(listados->size()) : 1;
  } else {
    pendentes = static_cast<std::int64_t>(nomes.size());
  }
  registro_.Info(
      fmt::format("sincronização: {} marcação(ões) pendente(s) na fila off-line", pendentes));

  Remocoes remocoes(*dir, contador_, registro_);
  // The pass's own lines come after those of the punches it delivered.
  auto interrompidaAgora = [&] {
    if (!interrompido_.load()) return false;
    remocoes.Esvaziar();
    return interrompida();
  };
  // Names offered in this pass: a rejected item stays in the folder and
  // must not come round again when the queue is listed after the probe.
  std::unordered_set<std::string> vistos;
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    const std::string nome = nomes[i];
    if (!vistos.insert(nome).second) continue;
    // One file at a time, as it is sent: a pass that ends early has read
    // at most one more. A file that vanished or cannot be parsed is skipped.
    auto lido = adiantado && nomeAdiantado == nome ? std::move(*adiantado)
                                                   : fila::Ler(*dir, *protetor_, nome);
    adiantado.reset();
    if (lido && lido->Tentativas < kLimiteTentativas) {
      const fila::Item& item = *lido;
      if (interrompidaAgora()) return;
      // Read while the backend works on this one: the next item is then at
      // hand when the answer comes, and the wait for it is not idle time.
      auto adiantar = [&] {
        if (sondagem || i + 1 >= nomes.size() || vistos.contains(nomes[i + 1])) return;
        nomeAdiantado = nomes[i + 1];
        adiantado = fila::Ler(*dir, *protetor_, nomeAdiantado);
      };
      auto resposta = enviador_->enviarEnquanto(cfg, item, adiantar);
      if (!resposta) {
        if (interrompidaAgora()) return;
        recusado_ = nome;
        remocoes.Esvaziar();
        registro_.Warn(fmt::format(
            "sincronização: backend ainda inalcançável ({}) — tentando de novo no próximo ciclo",
            resposta.error().Mensagem()));
        return;
      }
      if (resposta->Success) {
        remocoes.Remover(
            item.ID,
            fmt::format("sincronização: marcação de {} (capturada {}) sincronizada com sucesso",
                        item.Matricula, tempo::RFC3339(item.CapturadoEm)));
      } else {
        remocoes.Esvaziar();
        registro_.Warn(fmt::format("sincronização: marcação de {} rejeitada pelo servidor: {}",
                                   item.Matricula, resposta->Message));
        (void)fila::RegistrarFalha(*dir, *protetor_, item, resposta->Message);
      }
    }
    // The backend answered the probe: now the whole queue, oldest first.
    if (sondagem) {
      sondagem = false;
      auto listados = fila::ListarNomes(*dir);
      if (!listados) {
        remocoes.Esvaziar();
        registro_.Error(fmt::format("sincronização: falha ao listar fila off-line: {}",
                                    listados.error().Mensagem()));
        return;
      }
      nomes = std::move(*listados);
      i = static_cast<std::size_t>(-1);
    }
  }
}

}  // namespace zunaro::sincronizacao
