// Runs a program in a window station that no screen shows, as Windows runs
// a program in a service's session, and returns its exit status:
//   estacao_invisivel.exe <programa.exe> [argumentos...]
// The program gets this helper's standard handles. The agent's end-to-end
// test starts it this way where a message box must not wait for a click.

#include <windows.h>

#include <string>

namespace {

// One argument of a command line, quoted by the rules the C runtime parses.
std::wstring citar(const wchar_t* a) {
  std::wstring r = L"\"";
  std::size_t barras = 0;
  for (const wchar_t* p = a; *p; ++p) {
    if (*p == L'\\') {
      ++barras;
      continue;
    }
    if (*p == L'"') barras = barras * 2 + 1;
    r.append(barras, L'\\');
    barras = 0;
    r.push_back(*p);
  }
  r.append(barras * 2, L'\\');
  r.push_back(L'"');
  return r;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWINSTA estacao = CreateWindowStationW(L"ZunaroInvisivel", 0, WINSTA_ALL_ACCESS, nullptr);
  if (estacao == nullptr) return 3;
  std::wstring linha;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) linha.push_back(L' ');
    linha += citar(argv[i]);
  }
  wchar_t mesa[] = L"ZunaroInvisivel\\Default";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpDesktop = mesa;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], linha.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return 4;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD saida = 1;
  GetExitCodeProcess(pi.hProcess, &saida);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseWindowStation(estacao);
  return static_cast<int>(saida);
}
