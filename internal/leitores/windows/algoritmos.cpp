// Detection and the generic test on Windows, against the facility's calls
// (windows/biblioteca.hpp): what reaches the user, the deadline, and the
// session and its sample released exactly once on every way out.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <utility>

#include "contexto/executar.hpp"
#include "leitores/leitores.hpp"
#include "leitores/textos.hpp"

namespace zunaro::leitores {

namespace {

namespace ctxns = zunaro::contexto;

std::string hexadecimal(CodigoWinBio codigo) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(codigo));
}

// What one capture leaves for the test. The framework writes the values
// during WinBioCaptureSample, on the capture's thread; a sample that comes
// after the test gave up is freed there.
struct Captura {
  CodigoWinBio status = 0;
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

  // WinBioCaptureSample returns only when a finger comes or the session is
  // closed, and the framework takes its time to let go after the close.
  auto executada = ctxns::ExecutarAte(
      ctx,
      [biblioteca, sessao] {
        Captura c;
        c.status =
            biblioteca->CapturarAmostra(sessao, &c.unidade, &c.amostra, &c.tamanho, &c.rejeicao);
        return c;
      },
      std::function<void(Captura&)>([biblioteca](Captura& c) {
        // Nobody reads it any more; without this it would never be freed.
        if (c.amostra) biblioteca->Liberar(c.amostra);
      }));
  if (!executada) {
    biblioteca->FecharSessao(sessao);
    return Falha(executada.error());
  }
  std::optional<Captura>& captura = *executada;

  if (!captura) {
    // Closing the session makes the pending capture return.
    biblioteca->FecharSessao(sessao);
    return Falha(Erro(std::string(textos::kTempoEsgotado)));
  }
  Resultado<AmostraGenerica> resultado =
      hresultFalhou(captura->status)
          ? Resultado<AmostraGenerica>(Falha(erroDaCaptura(captura->status, captura->rejeicao)))
          : Resultado<AmostraGenerica>(
                AmostraGenerica{captura->unidade, static_cast<std::int64_t>(captura->tamanho)});
  if (captura->amostra) biblioteca->Liberar(captura->amostra);
  biblioteca->FecharSessao(sessao);
  return resultado;
}

}  // namespace zunaro::leitores
