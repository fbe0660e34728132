// The user's known folders, asked of the shell by their identifiers: the
// folders may be redirected (a roaming profile on a server, another drive),
// and only SHGetKnownFolderPath knows where they are now. The answer is
// UTF-16 and stays so until it is a path.
#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <string_view>

#include "erro/windows/win32.hpp"
#include "pastas/pastas.hpp"

namespace zunaro::pastas {

namespace fs = std::filesystem;

namespace {

Resultado<fs::path> conhecida(const KNOWNFOLDERID& id, std::string_view nome) {
  wchar_t* caminho = nullptr;
  // KF_FLAG_DONT_VERIFY: a redirected folder on a server that is briefly
  // away is still the user's folder; whoever creates inside it finds out.
  const HRESULT r = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &caminho);
  if (FAILED(r) || caminho == nullptr || *caminho == L'\0') {
    CoTaskMemFree(caminho);
    const unsigned long codigo =
        HRESULT_FACILITY(r) == FACILITY_WIN32 ? HRESULT_CODE(r) : static_cast<unsigned long>(r);
    return Falha(win32::DoSistema(codigo, std::string(nome) + " do usuário não definida"));
  }
  fs::path p(caminho);
  CoTaskMemFree(caminho);
  if (!p.is_absolute()) {
    return Falha(Erro(std::string(nome) + " do usuário não definida: caminho não absoluto"));
  }
  return p;
}

}  // namespace

Resultado<fs::path> Dados() {
  return conhecida(FOLDERID_RoamingAppData, "pasta de dados");
}

Resultado<fs::path> Configuracao() {
  return conhecida(FOLDERID_RoamingAppData, "pasta de configuração");
}

Resultado<fs::path> Execucao() {
  return conhecida(FOLDERID_LocalAppData, "pasta de execução");
}

}  // namespace zunaro::pastas
