#include "singleinstance/windows/singleinstance.hpp"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "erro/windows/win32.hpp"
#include "singleinstance/singleinstance.hpp"

namespace zunaro::singleinstance {

namespace {

std::mutex g_m;
// Names this process already holds; their handles stay open until it ends.
std::map<std::wstring, HANDLE>& abertos() {
  static auto* m = new std::map<std::wstring, HANDLE>();
  return *m;
}

}  // namespace

bool Garantir(std::string_view nomeMutex) {
  const std::wstring nome = win32::Largo(nomeMutex);
  if (nome.empty()) return true;
  std::lock_guard trava(g_m);
  if (abertos().contains(nome)) return true;
  // Default security, no initial owner: the mutex is only a name that lives
  // as long as a handle to it does.
  HANDLE h = CreateMutexW(nullptr, FALSE, nome.c_str());
  const DWORD codigo = GetLastError();
  if (h == nullptr) return true;  // a broken guard must not keep the agent from starting
  if (codigo == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  abertos().emplace(nome, h);
  return true;
}

bool Garantir() {
  return Garantir(kNomeMutex);
}

}  // namespace zunaro::singleinstance
