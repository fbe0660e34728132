// System DLLs from the system folder only; see tardio.hpp.
#include <windows.h>

#include <delayimp.h>

#include "erro/windows/win32.hpp"
#include "tardio/tardio.hpp"

namespace {

// MinGW's delay-load helper (__delayLoadHelper2) asks this hook before it
// loads a delayed DLL, and loads the name itself, through the process's
// search order, only when the hook gives nothing back. Loaded here, the DLL
// comes from the system folder whatever the order is and whenever the first
// call happens: also before main has restricted the order, and in a program
// of the build that never does (the tests). A DLL that the system folder
// lacks falls through to the helper, which then searches as main left the
// order; the delayed DLLs are all part of every Windows 10 and 11.
FARPROC WINAPI antesDeCarregar(unsigned aviso, PDelayLoadInfo info) {
  if (aviso != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(
      LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// Read by the helper; a definition here replaces MinGW's empty one, since
// this object is linked in whole (tardio is an object library).
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = antesDeCarregar;
}

namespace zunaro::tardio {

Status BibliotecasSoDoSistema() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return Falha(win32::UltimoErro("restringir as bibliotecas à pasta do sistema"));
  }
  return {};
}

}  // namespace zunaro::tardio
