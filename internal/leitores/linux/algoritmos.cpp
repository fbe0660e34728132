/*
 * Lists fingerprint readers and runs one test capture through Biblioteca's blocking calls, while a
 * context bounds how long the caller waits. Both entry points load the library first, hand the
 * blocking work to ExecutarAte and then unpack its layered result. They differ when time runs out:
 * a listing is simply abandoned, whereas a capture is told to stop through the Cancelamento it
 * shares with the caller.
 */
#include "leitores/leitores.hpp"

#include <fmt/format.h>

#include <utility>

#include "contexto/executar.hpp"
#include "leitores/textos.hpp"

namespace zunaro::leitores {

namespace {

namespace ctxns = zunaro::contexto;

std::string statusDe(const Leitor& l) {
  return std::string(l.aberto ? textos::kStatusEmUso : textos::kStatusDisponivel);
}

Erro erroDeAbertura(const FalhaLeitor& f) {
  if (f.tipo == FalhaLeitor::Tipo::PermissaoNegada)
    return Erro(std::string(textos::kPermissaoNegada));
  return Erro(fmt::format(fmt::runtime(textos::kAberturaFalhou), f.detalhe));
}

// A cancelled capture reads as a timeout, because cancellation is how the caller ends a wait that
// ran too long. Only Geral leaves the switch and carries the library's detail.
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
  // Points into `lista`, which must therefore stay alive and unmodified until the reader is
  // closed.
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
    // Handled here because erroDeAbertura has no case for Cancelada and would report it as a
    // failed opening.
    if (aberto.error().tipo == FalhaLeitor::Tipo::Cancelada) {
      return Falha(Erro(std::string(textos::kTempoEsgotado)));
    }
    return Falha(erroDeAbertura(aberto.error()));
  }
  auto imagem = bib.Capturar(*escolhido, cancelamento);
  // Closing comes before the result is checked, so a failed or cancelled capture releases the
  // reader too.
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
  // The lambda owns a reference to the library, since an abandoned listing can outlive this call.
  auto executada = ctxns::ExecutarAte(limite, [biblioteca] { return biblioteca->Listar(); });
  limite->Cancelar();  // releases the deadline's timer
  if (!executada) return Falha(executada.error());
  auto& lista = *executada;
  // Three layers are checked in order: the run itself failed, no answer came before the limit, or
  // Listar answered with an error.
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
  // Held by both this function and the lambda, so it stays valid for whichever finishes last.
  std::shared_ptr<Cancelamento> cancelamento = biblioteca->NovoCancelamento();
  auto executada = ctxns::ExecutarAte(
      ctx, [biblioteca, cancelamento] { return capturarUma(*biblioteca, *cancelamento); });
  if (!executada) return Falha(executada.error());
  auto& r = *executada;
  if (!r) {
    // The capture's thread sees the cancellation, closes the reader and ends.
    cancelamento->Cancelar();
    return Falha(Erro(std::string(textos::kTempoEsgotado)));
  }
  return std::move(*r);
}

}  // namespace zunaro::leitores
