// Loads iphlpapi.dll the way the first argument says, from whatever folder
// it was copied to, and tells where the library came from:
//
//   nome         LoadLibraryW("iphlpapi.dll") as any code may: the usual
//                search order, the program's folder first
//   atrasada     the TCP table function through the delayed import, as the
//                agent's peer check calls it, without restricting the order
//   agente       the agent's start (tardio::BibliotecasSoDoSistema), then
//                the TCP table function
//   agente-nome  the agent's start, then LoadLibraryW("iphlpapi.dll")
//
// Exit status: 0 when the loaded iphlpapi.dll is the system folder's, 1 when
// it is another, 2 when none is loaded or the start failed.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <string>

#include "tardio/tardio.hpp"

namespace {

bool daPastaDoSistema(HMODULE modulo) {
  wchar_t caminho[MAX_PATH], sistema[MAX_PATH];
  const DWORD n = GetModuleFileNameW(modulo, caminho, MAX_PATH);
  const UINT m = GetSystemDirectoryW(sistema, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || m == 0 || m >= MAX_PATH) return false;
  const std::wstring esperado = std::wstring(sistema, m) + L"\\iphlpapi.dll";
  return CompareStringOrdinal(caminho, static_cast<int>(n), esperado.c_str(),
                              static_cast<int>(esperado.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const std::wstring modo = argv[1];
  if (modo == L"agente" || modo == L"agente-nome") {
    if (!zunaro::tardio::BibliotecasSoDoSistema()) return 2;
  }
  if (modo == L"nome" || modo == L"agente-nome") {
    LoadLibraryW(L"iphlpapi.dll");
  } else {
    DWORD tamanho = 0;
    GetExtendedTcpTable(nullptr, &tamanho, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  HMODULE modulo = GetModuleHandleW(L"iphlpapi.dll");
  if (modulo == nullptr) return 2;
  return daPastaDoSistema(modulo) ? 0 : 1;
}
