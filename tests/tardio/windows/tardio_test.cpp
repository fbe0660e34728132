// A DLL planted beside the agent under the name of a system DLL is never
// loaded: the helper program, linked as the agent is, is copied with a
// planted iphlpapi.dll into a folder of its own and run there.
//
// Windows looks beside the program first for a DLL that is not a known one;
// Wine prefers its own built-in iphlpapi to any file of that name, so the
// runs ask it to prefer a file found on the search path (a DLL override,
// native first), as Windows does. The unprotected load ("nome") shows that
// the planted DLL is really found and run there.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apoio/sistema.hpp"
#include "erro/windows/win32.hpp"

namespace {

namespace fs = std::filesystem;

fs::path pastaDoTeste() {
  wchar_t caminho[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, caminho, MAX_PATH);
  return fs::path(std::wstring(caminho, n)).parent_path();
}

// The helper and the planted DLL in a new folder; the helper run there with
// `modo`, that folder as its working one. Its exit status, or -1.
struct Execucao {
  int saida = -1;
  bool plantadaCarregada = false;
};

Execucao executar(const std::string& modo) {
  const fs::path pasta =
      zunaro::apoio::NovaPastaUnica(fs::temp_directory_path(), "tardio plantada ");
  EXPECT_FALSE(pasta.empty());
  std::error_code e;
  fs::copy_file(pastaDoTeste() / L"tardio_ajudante.exe", pasta / L"tardio_ajudante.exe", e);
  EXPECT_FALSE(e) << e.message();
  fs::copy_file(pastaDoTeste() / L"iphlpapi_plantada.dll", pasta / L"iphlpapi.dll", e);
  EXPECT_FALSE(e) << e.message();

  const fs::path programa = pasta / L"tardio_ajudante.exe";
  std::wstring linha = L"\"" + programa.native() + L"\" " + zunaro::win32::Largo(modo);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Execucao r;
  if (CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     pasta.c_str(), &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
      DWORD codigo = 0;
      if (GetExitCodeProcess(pi.hProcess, &codigo)) r.saida = static_cast<int>(codigo);
    } else {
      TerminateProcess(pi.hProcess, 99);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << zunaro::win32::UltimoErro("iniciar o ajudante").Mensagem();
  }
  r.plantadaCarregada = fs::exists(pasta / L"iphlpapi.dll.marca");
  fs::remove_all(pasta, e);
  return r;
}

// Under Wine, the helper prefers a native iphlpapi.dll to the built-in one
// (its own overrides in the prefix's registry, which a program's
// environment does not reach).
class DllPlantada : public ::testing::Test {
 protected:
  static constexpr wchar_t kChave[] =
      L"Software\\Wine\\AppDefaults\\tardio_ajudante.exe\\DllOverrides";

  void SetUp() override {
    if (!zunaro::apoio::SobWine()) return;
    HKEY chave = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kChave, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &chave, nullptr),
              ERROR_SUCCESS);
    const wchar_t valor[] = L"native,builtin";
    RegSetValueExW(chave, L"iphlpapi", 0, REG_SZ, reinterpret_cast<const BYTE*>(valor),
                   sizeof valor);
    RegCloseKey(chave);
  }
  void TearDown() override {
    if (zunaro::apoio::SobWine()) {
      RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\tardio_ajudante.exe");
    }
  }
};

TEST_F(DllPlantada, SoADaPastaDoSistemaEhCarregada) {
  const Execucao controle = executar("nome");
  if (!controle.plantadaCarregada) {
    GTEST_SKIP() << "este sistema não carrega uma DLL ao lado do programa nem sem proteção "
                    "(saída "
                 << controle.saida << ")";
  }
  EXPECT_EQ(controle.saida, 1);

  struct Caso {
    const char* modo;
    const char* oque;
  };
  for (const Caso& c : {
           Caso{"atrasada", "a importação atrasada, antes de main restringir a busca"},
           Caso{"agente", "a importação atrasada depois do início do agente"},
           Caso{"agente-nome", "qualquer carga pelo nome depois do início do agente"},
       }) {
    SCOPED_TRACE(c.oque);
    const Execucao r = executar(c.modo);
    EXPECT_FALSE(r.plantadaCarregada);
    EXPECT_EQ(r.saida, 0);
  }
}

}  // namespace
