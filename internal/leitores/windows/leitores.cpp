// The Windows facility: Windows PowerShell's Get-PnpDevice as a child
// process for the device list, and winbio.dll's four calls for the generic
// test. Both come from the system folder only, so a powershell.exe or a
// winbio.dll planted beside the agent or in the working folder is never run.
#include <windows.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "erro/windows/win32.hpp"
#include "json/json.hpp"
#include "leitores/leitores.hpp"
#include "leitores/textos.hpp"
#include "leitores/windows/processo.hpp"
#include "leitores/windows/winbio.hpp"

namespace zunaro::leitores {

namespace {

namespace fs = std::filesystem;

// Get-PnpDevice for the biometric class, printed as compact JSON in UTF-8.
const std::vector<std::string>& argumentosPowerShell() {
  static const std::vector<std::string> argumentos{
      "-NoProfile", "-NonInteractive", "-Command",
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-PnpDevice -Class Biometric "
      "-ErrorAction SilentlyContinue | Select-Object FriendlyName,Manufacturer,InstanceId,Status "
      "| ConvertTo-Json -Compress"};
  return argumentos;
}

class BibliotecaWindows final : public Biblioteca {
 public:
  BibliotecaWindows(std::optional<fs::path> programa, std::vector<std::string> argumentos,
                    std::wstring dll)
      : programa_(std::move(programa)), argumentos_(std::move(argumentos)), dll_(std::move(dll)) {}

  Resultado<SaidaDoPrograma> ConsultarDispositivos(
      const std::shared_ptr<contexto::Contexto>& ctx) override {
    fs::path programa;
    if (programa_) {
      programa = *programa_;
    } else {
      auto p = processo::CaminhoPowerShell();
      if (!p) return Falha(p.error());
      programa = std::move(*p);
    }
    // Far more than any list of readers; the JSON reader refuses more anyway.
    return processo::Executar(programa, argumentos_, ctx, json::TamanhoMaximo);
  }

  // Loaded once and kept for the life of the process; a failed load is
  // tried again on the next test. All four procedures are looked up with the
  // load, so a session is never opened that could not be captured on or
  // closed.
  Status CarregarWinBio() override {
    std::lock_guard trava(mutex_);
    if (carregada_) return {};
    HMODULE modulo = LoadLibraryExW(dll_.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!modulo) return Falha(win32::UltimoErro());
    auto procurar = [&](const char* nome, auto& destino) -> Status {
      FARPROC p = GetProcAddress(modulo, nome);
      if (!p) {
        return Falha(
            win32::UltimoErro(fmt::format(fmt::runtime(textos::kProcedimentoAusente), nome)));
      }
      destino = reinterpret_cast<std::remove_reference_t<decltype(destino)>>(
          reinterpret_cast<void (*)()>(p));
      return {};
    };
    Status s = procurar("WinBioOpenSession", abrir_);
    if (s) s = procurar("WinBioCaptureSample", capturar_);
    if (s) s = procurar("WinBioFree", liberar_);
    if (s) s = procurar("WinBioCloseSession", fechar_);
    if (!s) {
      FreeLibrary(modulo);
      return s;
    }
    carregada_ = true;  // the module stays loaded until the process ends
    return {};
  }

  CodigoWinBio AbrirSessao(std::uint32_t& sessao) override {
    winbio::WINBIO_SESSION_HANDLE h = 0;
    const HRESULT r = abrir_(winbio::WINBIO_TYPE_FINGERPRINT, winbio::WINBIO_POOL_SYSTEM,
                             winbio::WINBIO_FLAG_DEFAULT, nullptr, 0, nullptr, &h);
    sessao = h;
    return static_cast<CodigoWinBio>(r);
  }

  CodigoWinBio CapturarAmostra(std::uint32_t sessao, std::uint32_t* unidade, void** amostra,
                               std::size_t* tamanho, std::uint32_t* rejeicao) override {
    winbio::WINBIO_UNIT_ID u = 0;
    winbio::PWINBIO_BIR a = nullptr;
    SIZE_T t = 0;
    winbio::WINBIO_REJECT_DETAIL r = 0;
    const HRESULT status = capturar_(sessao, winbio::WINBIO_NO_PURPOSE_AVAILABLE,
                                     winbio::WINBIO_DATA_FLAG_SIGNED, &u, &a, &t, &r);
    *unidade = u;
    *amostra = a;
    *tamanho = t;
    *rejeicao = r;
    return static_cast<CodigoWinBio>(status);
  }

  void Liberar(void* amostra) override { liberar_(amostra); }
  void FecharSessao(std::uint32_t sessao) override { fechar_(sessao); }

 private:
  const std::optional<fs::path> programa_;  // none: powershell.exe of the system folder
  const std::vector<std::string> argumentos_;
  const std::wstring dll_;

  std::mutex mutex_;
  bool carregada_ = false;
  // Written once under the lock, before `carregada_`; read only by callers
  // whose CarregarWinBio has returned success.
  winbio::WinBioOpenSession abrir_ = nullptr;
  winbio::WinBioCaptureSample capturar_ = nullptr;
  winbio::WinBioFree liberar_ = nullptr;
  winbio::WinBioCloseSession fechar_ = nullptr;
};

}  // namespace

std::shared_ptr<Biblioteca> BibliotecaDoSistema() {
  static const std::shared_ptr<Biblioteca> unica =
      std::make_shared<BibliotecaWindows>(std::nullopt, argumentosPowerShell(), L"winbio.dll");
  return unica;
}

std::shared_ptr<Biblioteca> BibliotecaDoArquivo(std::string arquivo) {
  return std::make_shared<BibliotecaWindows>(std::nullopt, argumentosPowerShell(),
                                             win32::Largo(arquivo));
}

std::shared_ptr<Biblioteca> BibliotecaComPrograma(fs::path programa,
                                                  std::vector<std::string> argumentos) {
  return std::make_shared<BibliotecaWindows>(std::move(programa), std::move(argumentos),
                                             L"winbio.dll");
}

}  // namespace zunaro::leitores
