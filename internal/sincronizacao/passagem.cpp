#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sincronizacao/movedor.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "sincronizacao/textos.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::sincronizacao {

namespace fs = std::filesystem;

namespace {
// Items the backend rejected this many times are kept but not offered again.
constexpr std::int64_t kLimiteTentativas = 5;
// A temporary file this old belongs to a write that will never finish (its
// process was killed); a live write takes milliseconds.
constexpr std::chrono::hours kIdadeTemporarioAbandonado{1};

bool oferecivel(const Resultado<fila::Item>& item) {
  return item && item->Tentativas < kLimiteTentativas;
}

// The next item's file, read while the backend works on the current send:
// the item is then at hand when the answer comes, and the wait for it is not
// idle time. One file at a time, so a pass that ends early has read at most
// one more than it sent.
class LeituraAdiantada {
 public:
  LeituraAdiantada(const fs::path& dir, const protecao::Protetor& protetor)
      : dir_(dir), protetor_(protetor) {}

  void Ler(std::string nome) {
    item_ = fila::Ler(dir_, protetor_, nome);
    nome_ = std::move(nome);
  }

  // What the last Ler read.
  const Resultado<fila::Item>& Lido() const { return *item_; }

  // The item `nome`: the one read ahead when it is that one, otherwise read
  // now.
  Resultado<fila::Item> Tomar(const std::string& nome) {
    std::optional<Resultado<fila::Item>> item = std::move(item_);
    item_.reset();
    if (item && nome_ == nome) return std::move(*item);
    return fila::Ler(dir_, protetor_, nome);
  }

 private:
  const fs::path& dir_;
  const protecao::Protetor& protetor_;
  std::string nome_;
  std::optional<Resultado<fila::Item>> item_;
};
}  // namespace

// One pass: the order of the items (the probe, then the listing), the offer
// of each, and the end, at which every delivered item has been logged and
// moved aside and the moves are flushed.
class Sincronizador::Passagem {
 public:
  Passagem(Sincronizador& s, const config::Config& cfg, const fs::path& dir)
      : s_(s), cfg_(cfg), dir_(dir), adiantada_(dir, *s.protetor_) {}
  // However the pass ends.
  ~Passagem() { s_.movedor_->Concluir(); }
  Passagem(const Passagem&) = delete;
  Passagem& operator=(const Passagem&) = delete;

  void Rodar() {
    // After a pass that found the backend unreachable, the next one offers
    // the punch that failed, alone, before the queue is listed: a punch that
    // comes while the backend is still away costs one read and one attempt,
    // and the first one after it is back goes out at once with the rest.
    std::optional<std::string> sondagem = prepararSondagem();
    std::vector<std::string> nomes;
    if (!sondagem) {
      if (!listar(nomes) || nomes.empty()) return;
    }
    anunciar(sondagem.has_value(), nomes.size());
    if (sondagem) {
      if (!oferecer(*sondagem, nullptr)) return;
      // The backend answered the probe: now the whole queue, oldest first.
      if (!listar(nomes)) return;
    }
    for (std::size_t i = 0; i < nomes.size(); ++i) {
      // A probe the backend rejected stays in the folder: not offered twice.
      if (nomes[i] == sondagem) continue;
      std::size_t j = i + 1;
      if (j < nomes.size() && nomes[j] == sondagem) ++j;
      if (!oferecer(nomes[i], j < nomes.size() ? &nomes[j] : nullptr)) return;
    }
  }

 private:
  // The refused item of the last pass, read ahead, when it can still be
  // offered.
  std::optional<std::string> prepararSondagem() {
    std::optional<std::string> recusado = std::exchange(s_.recusado_, std::nullopt);
    if (!recusado) return std::nullopt;
    adiantada_.Ler(*recusado);
    if (!oferecivel(adiantada_.Lido())) return std::nullopt;
    return recusado;
  }

  // The queue's names, oldest first. A folder found gone is looked up (and
  // so created) again once: a queue removed by hand is an empty one.
  bool listar(std::vector<std::string>& nomes) {
    auto listados = fila::ListarNomes(dir_);
    if (!listados && s_.pasta_.Sumiu(dir_)) {
      if (auto dir = s_.pasta_.Obter(); dir && *dir == dir_) listados = fila::ListarNomes(dir_);
    }
    if (!listados) {
      s_.movedor_->Esvaziar();
      s_.registro_.Error(fmt::format("sincronização: falha ao listar fila off-line: {}",
                                     listados.error().Mensagem()));
      return false;
    }
    nomes = std::move(*listados);
    return true;
  }

  // The pass's first line: how many punches wait. From memory when the
  // count is kept there; a probe has not listed the queue.
  void anunciar(bool sondagem, std::size_t listados) {
    std::int64_t pendentes = static_cast<std::int64_t>(listados);
    if (s_.contador_ && s_.contador_->Pronto()) {
      pendentes = s_.contador_->Contar().value_or(0);
    } else if (sondagem) {
      auto nomes = fila::ListarNomes(dir_);
      pendentes = nomes ? static_cast<std::int64_t>(nomes->size()) : 1;
    }
    s_.registro_.Info(
        fmt::format("sincronização: {} marcação(ões) pendente(s) na fila off-line", pendentes));
  }

  // Ends the pass early when interrupted; true when it did. The pass's own
  // lines come after those of the punches it delivered.
  bool interrompida() {
    if (!s_.interrompido_.load()) return false;
    s_.movedor_->Esvaziar();
    return s_.interrompida();
  }

  // Offers the item `nome`, reading `seguinte` (when given) while the
  // backend works on it. A file that vanished or cannot be parsed, and an
  // item at the attempt limit, are skipped. False when the pass ends here.
  bool oferecer(const std::string& nome, const std::string* seguinte) {
    auto lido = adiantada_.Tomar(nome);
    if (!oferecivel(lido)) return true;
    const fila::Item& item = *lido;
    if (interrompida()) return false;
    auto resposta = s_.enviador_->enviarEnquanto(cfg_, item, [&] {
      if (seguinte) adiantada_.Ler(*seguinte);
    });
    if (!resposta) {
      if (interrompida()) return false;
      // Not an attempt: this item probes the backend first next pass.
      s_.recusado_ = nome;
      s_.movedor_->Esvaziar();
      s_.registro_.Warn(fmt::format(
          "sincronização: backend ainda inalcançável ({}) — tentando de novo no próximo ciclo",
          resposta.error().Mensagem()));
      return false;
    }
    if (resposta->Success) {
      s_.movedor_->Mover(
          dir_, item.ID,
          fmt::format("sincronização: marcação de {} (capturada {}) sincronizada com sucesso",
                      item.Matricula, tempo::RFC3339(item.CapturadoEm)));
      return true;
    }
    s_.movedor_->Esvaziar();
    s_.registro_.Warn(fmt::format("sincronização: marcação de {} rejeitada pelo servidor: {}",
                                  item.Matricula, resposta->Message));
    (void)fila::RegistrarFalha(dir_, *s_.protetor_, item, resposta->Message);
    return true;
  }

  Sincronizador& s_;
  const config::Config& cfg_;
  const fs::path& dir_;
  LeituraAdiantada adiantada_;
};

Sincronizador::Sincronizador(std::shared_ptr<Enviador> enviador, LocalizarFila fila,
                             std::shared_ptr<const protecao::Protetor> protetor, Registro registro,
                             fila::Contador* contador)
    : enviador_(std::move(enviador)),
      pasta_(std::move(fila)),
      protetor_(std::move(protetor)),
      registro_(std::move(registro)),
      contador_(contador),
      movedor_(std::make_unique<Movedor>(contador_, registro_)) {}

Sincronizador::~Sincronizador() {
  Parar();
}

void Sincronizador::Parar() {
  movedor_->Parar();
}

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
  auto dir = pasta_.Obter();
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
  Passagem(*this, cfg, *dir).Rodar();
}

}  // namespace zunaro::sincronizacao
