// The certificate's files on Windows: folder and files owner only (the
// access-list counterpart of 0700 and 0600), so the private key is readable
// by the user alone; the calendar through the Windows zone rules (tempo).
#include <windows.h>

#include <chrono>

#include <fmt/format.h>

#include "arquivo/arquivo.hpp"
#include "arquivo/windows/privado.hpp"
#include "erro/windows/win32.hpp"
#include "tempo/tempo.hpp"
#include "tlsutil/tlsutil.hpp"

namespace zunaro::tlsutil::plataforma {

namespace {

std::string texto(const std::filesystem::path& p) {
  return arquivo::TextoUtf8(p);
}

}  // namespace

Status criarPastaPrivada(const std::filesystem::path& pasta) {
  return arquivo::CriarPastas(pasta);
}

Status gravarArquivoPrivado(const std::filesystem::path& caminho, std::string_view conteudo) {
  auto atributos = arquivo::privado::Atributos(arquivo::privado::Tipo::Arquivo);
  if (!atributos)
    return Falha(Envolver(fmt::format("abrir {}", texto(caminho)), atributos.error()));
  HANDLE h = CreateFileW(caminho.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, *atributos,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Falha(win32::UltimoErro(fmt::format("abrir {}", texto(caminho))));
  }
  // A file left by someone else with a wider access list would keep exposing
  // the private key after we rewrite it; the list given to CreateFileW
  // applies only to a file it creates.
  if (auto r = arquivo::privado::Restringir(h, arquivo::privado::Tipo::Arquivo); !r) {
    CloseHandle(h);
    return Falha(Envolver(fmt::format("proteger {}", texto(caminho)), r.error()));
  }
  Status resultado;
  while (!conteudo.empty()) {
    DWORD escritos = 0;
    const DWORD pedido =
        static_cast<DWORD>(conteudo.size() < (1u << 30) ? conteudo.size() : (1u << 30));
    if (!WriteFile(h, conteudo.data(), pedido, &escritos, nullptr) || escritos == 0) {
      resultado = Falha(win32::UltimoErro(fmt::format("gravar {}", texto(caminho))));
      break;
    }
    conteudo.remove_prefix(escritos);
  }
  // Whatever closing reports, the caller reads the pair back from disk
  // before trusting it.
  CloseHandle(h);
  return resultado;
}

Resultado<std::string> lerArquivo(const std::filesystem::path& caminho) {
  return arquivo::LerTudo(caminho);
}

Resultado<std::int64_t> doisAnosDepoisNoCalendarioLocal(std::int64_t segundos) {
  using namespace std::chrono;
  const sys_seconds origem{seconds{segundos}};
  // The local wall clock, as if it were UTC, broken down.
  const sys_seconds parede = origem + tempo::DeslocamentoLocal(origem);
  const sys_days dia = floor<days>(parede);
  const year_month_day data{dia};
  const seconds hora = parede - dia;
  if (!data.ok() || static_cast<int>(data.year()) + 2 > static_cast<int>(year::max())) {
    return Falha(Erro("data dois anos depois fora do alcance do calendário local"));
  }
  // Same month and day two years on; a day the month lacks carries over
  // into the next (29 February becomes 1 March), as the C calendar does.
  const year_month_day primeiro{data.year() + years{2}, data.month(), day{1}};
  const sys_seconds alvo = sys_days{primeiro} + days{static_cast<unsigned>(data.day()) - 1} + hora;
  // Back to UTC with the offset in force then (summer time may differ): the
  // offset at a first guess, then at the instant that guess gives.
  const sys_seconds palpite = alvo - tempo::DeslocamentoLocal(alvo);
  const sys_seconds fim = alvo - tempo::DeslocamentoLocal(palpite);
  return static_cast<std::int64_t>(fim.time_since_epoch().count());
}

}  // namespace zunaro::tlsutil::plataforma
