#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sincronizacao/sincronizacao.hpp"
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

// Removals of delivered items, flushed to the disk together rather than one
// flush each: a backlog after a long outage is drained at the speed of the
// backend, not of the disk. The flush comes within kConfirmarRemocoesACada of
// the first unflushed removal and when the pass ends, however it ends. A power
// cut in between can only bring back items already delivered, which are then
// sent again, as the backend must tolerate anyway.
class Remocoes {
 public:
  explicit Remocoes(const std::filesystem::path& dir) : dir_(dir) {}
  ~Remocoes() { Confirmar(); }
  Remocoes(const Remocoes&) = delete;
  Remocoes& operator=(const Remocoes&) = delete;

  void Remover(std::string_view id) {
    // A file that cannot be removed is offered again next pass; the backend
    // is the one to recognise the repeat.
    if (!fila::RemoverSemConfirmar(dir_, id)) return;
    const auto agora = std::chrono::steady_clock::now();
    if (pendentes_++ == 0) desde_ = agora;
    if (agora - desde_ >= kConfirmarRemocoesACada) Confirmar();
  }
  void Confirmar() {
    if (pendentes_ == 0) return;
    (void)fila::ConfirmarRemocoes(dir_);
    pendentes_ = 0;
  }

 private:
  const std::filesystem::path& dir_;
  long pendentes_ = 0;
  std::chrono::steady_clock::time_point desde_{};
};
}  // namespace

Sincronizador::Sincronizador(std::shared_ptr<Enviador> enviador, LocalizarFila fila,
                             std::shared_ptr<const protecao::Protetor> protetor, Registro registro)
    : enviador_(std::move(enviador)),
      fila_(std::move(fila)),
      protetor_(std::move(protetor)),
      registro_(std::move(registro)) {}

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

void Sincronizador::passar(const config::Config& cfg) {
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
  auto itens = fila::Listar(*dir, *protetor_);
  if (!itens) {
    registro_.Error(
        fmt::format("sincronização: falha ao listar fila off-line: {}", itens.error().Mensagem()));
    return;
  }
  if (itens->empty()) return;
  registro_.Info(
      fmt::format("sincronização: {} marcação(ões) pendente(s) na fila off-line", itens->size()));

  Remocoes remocoes(*dir);
  for (const fila::Item& item : *itens) {
    if (item.Tentativas >= kLimiteTentativas) continue;
    if (interrompida()) return;
    auto resposta = enviador_->enviar(cfg, item);
    if (!resposta) {
      if (interrompida()) return;
      registro_.Warn(fmt::format(
          "sincronização: backend ainda inalcançável ({}) — tentando de novo no próximo ciclo",
          resposta.error().Mensagem()));
      return;
    }
    if (resposta->Success) {
      registro_.Info(
          fmt::format("sincronização: marcação de {} (capturada {}) sincronizada com sucesso",
                      item.Matricula, tempo::RFC3339(item.CapturadoEm)));
      remocoes.Remover(item.ID);
    } else {
      registro_.Warn(fmt::format("sincronização: marcação de {} rejeitada pelo servidor: {}",
                                 item.Matricula, resposta->Message));
      (void)fila::RegistrarFalha(*dir, *protetor_, item, resposta->Message);
    }
  }
}

}  // namespace zunaro::sincronizacao
