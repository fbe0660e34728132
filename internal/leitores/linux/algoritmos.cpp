#include "leitores/leitores.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "leitores/textos.hpp"

namespace zunaro::leitores {

namespace {

namespace ctxns = zunaro::contexto;

// Where a worker leaves its one result. The worker never waits on it, so it
// can finish whether or not anybody still reads the slot.
template <class T>
struct Vaga {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> valor;
  bool contextoTerminou = false;
};

// Runs `trabalho` on a thread of its own and waits for its result or for the
// end of `ctx`, whichever comes first. nullopt means the context ended first;
// the result that comes later is dropped unread.
template <class T>
std::optional<T> executarAte(const std::shared_ptr<ctxns::Contexto>& ctx,
                             std::function<T()> trabalho) {
  auto vaga = std::make_shared<Vaga<T>>();
  // Detached: the worker sits inside a library call that only the library
  // ends (a hung listing, a capture that lets go of the reader only after
  // the cancellation reaches the device). Joining it would hold the request,
  // and at exit the agent, for as long as the library takes; it owns all it
  // touches (the slot, the library object) and the process end reaps it.
  std::thread([vaga, trabalho = std::move(trabalho)]() mutable {
    T r = trabalho();
    std::lock_guard trava(vaga->mutex);
    vaga->valor.emplace(std::move(r));
    vaga->cv.notify_all();
  }).detach();  // may outlive the agent: see the reason above

  auto token = ctx->AoTerminar([vaga] {
    std::lock_guard trava(vaga->mutex);
    vaga->contextoTerminou = true;
    vaga->cv.notify_all();
  });
  std::optional<T> resultado;
  {
    std::unique_lock trava(vaga->mutex);
    vaga->cv.wait(trava, [&] { return vaga->valor.has_value() || vaga->contextoTerminou; });
    if (vaga->valor) resultado = std::move(vaga->valor);
  }
  ctx->Remover(token);
  return resultado;
}

std::string statusDe(const Leitor& l) {
  return std::string(l.aberto ? textos::kStatusEmUso : textos::kStatusDisponivel);
}

Erro erroDeAbertura(const FalhaLeitor& f) {
  if (f.tipo == FalhaLeitor::Tipo::PermissaoNegada)
    return Erro(std::string(textos::kPermissaoNegada));
  return Erro(fmt::format(fmt::runtime(textos::kAberturaFalhou), f.detalhe));
}

Erro erroDeCaptura(const FalhaLeitor& f) {
  switch (f.tipo) {
    case FalhaLeitor::Tipo::PermissaoNegada:
      return Erro(std::string(textos::kPermissaoNegada));
    case FalhaLeitor::Tipo::Cancelada:
      return Erro(std::string(textos::kTempoEsgotado));
    case FalhaLeitor::Tipo::Geral:
      break;
  }
  return Erro(fmt::format(fmt::runtime(textos::kCapturaFalhou), f.detalhe));
}

// The whole test, on the capture's own thread: choose, open, capture, close.
// The reader is closed exactly once, on every way out after a successful open.
Resultado<AmostraGenerica> capturarUma(Biblioteca& bib, Cancelamento& cancelamento) {
  auto lista = bib.Listar();
  if (!lista) {
    return Falha(
        Erro(fmt::format(fmt::runtime(textos::kAberturaFalhou), lista.error().Mensagem())));
  }
  const Leitor* escolhido = nullptr;
  for (const auto& l : *lista) {
    if (l.captura) {
      escolhido = &l;
      break;
    }
  }
  if (!escolhido) {
    return Falha(
        Erro(fmt::format(fmt::runtime(textos::kAberturaFalhou), textos::kNenhumLeitorComCaptura)));
  }
  auto aberto = bib.Abrir(*escolhido, cancelamento);
  if (!aberto) {
    if (aberto.error().tipo == FalhaLeitor::Tipo::Cancelada) {
      return Falha(Erro(std::string(textos::kTempoEsgotado)));
    }
    return Falha(erroDeAbertura(aberto.error()));
  }
  auto imagem = bib.Capturar(*escolhido, cancelamento);
  bib.Fechar(*escolhido);
  if (!imagem) return Falha(erroDeCaptura(imagem.error()));
  return AmostraGenerica{static_cast<std::uint32_t>(escolhido->indice), imagem->bytes};
}

}  // namespace

Resultado<std::vector<DispositivoDetectado>> DetectarDispositivosBiometricos(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<ctxns::Contexto> ctx,
    ctxns::Contexto::Relogio::duration prazo) {
  if (auto c = biblioteca->Carregar(); !c) {
    return Falha(Envolver(textos::kBibliotecaAusente, c.error()));
  }
  auto limite = ctxns::Contexto::ComPrazo(ctx, prazo);
  using R = Resultado<std::vector<Leitor>>;
  auto lista = executarAte<R>(limite, [biblioteca] { return biblioteca->Listar(); });
  limite->Cancelar();  // releases the deadline's timer
  if (!lista) return Falha(Erro(std::string(textos::kTempoEsgotadoDeteccao)));
  if (!*lista) return Falha(lista->error());

  std::vector<DispositivoDetectado> detectados;
  detectados.reserve((*lista)->size());
  for (const auto& l : **lista) {
    detectados.push_back(
        DispositivoDetectado{l.nome, l.driver, l.driver + ":" + l.idDispositivo, statusDe(l)});
  }
  return detectados;
}

Resultado<AmostraGenerica> TestarCapturaGenericaWinBio(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<ctxns::Contexto> ctx) {
  if (!ctx) ctx = ctxns::Contexto::Novo();
  if (auto c = biblioteca->Carregar(); !c) {
    return Falha(Envolver(textos::kBibliotecaAusente, c.error()));
  }
  std::shared_ptr<Cancelamento> cancelamento = biblioteca->NovoCancelamento();
  auto r = executarAte<Resultado<AmostraGenerica>>(
      ctx, [biblioteca, cancelamento] { return capturarUma(*biblioteca, *cancelamento); });
  if (!r) {
    // The capture's thread sees the cancellation, closes the reader and ends.
    cancelamento->Cancelar();
    return Falha(Erro(std::string(textos::kTempoEsgotado)));
  }
  return std::move(*r);
}

}  // namespace zunaro::leitores
