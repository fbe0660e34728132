// Detection and the generic test on Windows, against the facility's calls
// (windows/biblioteca.hpp): what reaches the user, the deadline, and the
// session and its sample released exactly once on every way out.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "leitores/leitores.hpp"
#include "leitores/textos.hpp"

namespace zunaro::leitores {

namespace {

namespace ctxns = zunaro::contexto;

std::string hexadecimal(CodigoWinBio codigo) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(codigo));
}

// What one capture leaves for the test. The framework writes the four
// values during WinBioCaptureSample, from the capture's thread; the test
// reads them only after it has seen `status` under the lock, and never
// after it gave up. Both hold this until both are done with it.
struct Captura {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<CodigoWinBio> status;
  bool contextoTerminou = false;
  // The test gave up: the sample, if one still comes, is the capture's to
  // free.
  bool abandonada = false;
  std::uint32_t unidade = 0;
  void* amostra = nullptr;
  std::size_t tamanho = 0;
  std::uint32_t rejeicao = 0;
};

Erro erroDaCaptura(CodigoWinBio status, std::uint32_t rejeicao) {
  if (status == kAcessoNegado) return Erro(std::string(textos::kPermissaoNegada));
  return Erro(fmt::format(fmt::runtime(textos::kCapturaFalhou),
                          fmt::format("{}, motivo de rejeição {}", hexadecimal(status), rejeicao)));
}

}  // namespace

Resultado<std::vector<DispositivoDetectado>> DetectarDispositivosBiometricos(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<ctxns::Contexto> ctx,
    ctxns::Contexto::Relogio::duration prazo) {
  if (!ctx) ctx = ctxns::Contexto::Novo();
  auto limite = ctxns::Contexto::ComPrazo(ctx, prazo);
  auto consulta = biblioteca->ConsultarDispositivos(limite);
  const bool esgotou = limite->Razao() == ctxns::Motivo::PrazoEsgotado;
  limite->Cancelar();  // releases the deadline's timer
  if (!consulta) {
    if (esgotou) return Falha(Erro(std::string(textos::kTempoEsgotadoDeteccao)));
    return Falha(consulta.error());
  }
  if (consulta->codigo != 0) {
    // What it printed before failing is not trusted.
    return Falha(Erro(fmt::format(fmt::runtime(textos::kProgramaTerminouComErro), "powershell.exe",
                                  consulta->codigo, consulta->codigo)));
  }
  return LerDispositivosPnp(consulta->saida);
}

Resultado<AmostraGenerica> TestarCapturaGenericaWinBio(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<ctxns::Contexto> ctx) {
  if (!ctx) ctx = ctxns::Contexto::Novo();
  if (auto c = biblioteca->CarregarWinBio(); !c) {
    return Falha(Envolver(textos::kBibliotecaAusente, c.error()));
  }
  std::uint32_t sessao = 0;
  const CodigoWinBio aberta = biblioteca->AbrirSessao(sessao);
  if (hresultFalhou(aberta)) {
    return Falha(Erro(fmt::format(fmt::runtime(textos::kAberturaFalhou), hexadecimal(aberta))));
  }
  // From here on the session is closed exactly once, by this function.

  auto captura = std::make_shared<Captura>();
  // Detached: WinBioCaptureSample returns only when a finger comes or the
  // session is closed, and the framework takes its time to let go after the
  // close. Joining would hold the request (and, at exit, the agent) that
  // long. The thread owns what it touches (the capture's values, the
  // facility) and the process end reaps it.
  std::thread([biblioteca, captura, sessao] {
    const CodigoWinBio status = biblioteca->CapturarAmostra(
        sessao, &captura->unidade, &captura->amostra, &captura->tamanho, &captura->rejeicao);
    std::lock_guard trava(captura->mutex);
    captura->status = status;
    if (captura->abandonada && captura->amostra) {
      // Nobody reads it any more; without this it would never be freed.
      biblioteca->Liberar(captura->amostra);
      captura->amostra = nullptr;
    }
    captura->cv.notify_all();
  }).detach();  // may outlive the test and the agent: see the reason above

  auto token = ctx->AoTerminar([captura] {
    std::lock_guard trava(captura->mutex);
    captura->contextoTerminou = true;
    captura->cv.notify_all();
  });
  std::optional<CodigoWinBio> status;
  {
    std::unique_lock trava(captura->mutex);
    captura->cv.wait(trava, [&] { return captura->status || captura->contextoTerminou; });
    status = captura->status;
    if (!status) captura->abandonada = true;
  }
  ctx->Remover(token);

  if (!status) {
    // Closing the session makes the pending capture return.
    biblioteca->FecharSessao(sessao);
    return Falha(Erro(std::string(textos::kTempoEsgotado)));
  }
  Resultado<AmostraGenerica> resultado =
      hresultFalhou(*status)
          ? Resultado<AmostraGenerica>(Falha(erroDaCaptura(*status, captura->rejeicao)))
          : Resultado<AmostraGenerica>(
                AmostraGenerica{captura->unidade, static_cast<std::int64_t>(captura->tamanho)});
  if (captura->amostra) biblioteca->Liberar(captura->amostra);
  biblioteca->FecharSessao(sessao);
  return resultado;
}

}  // namespace zunaro::leitores
