// Stands in for a headless agent on Windows: sets the stop requests up,
// says "pronto", waits for one, says its number and "parado" (the stop path
// ran), and ends with status 0. With "--console X" it first asks its own
// console for the control event X ("c", "break"), as a user at the console
// would (for "break" it must be started as a process group of its own).
#include <windows.h>

#include <cstdio>
#include <string>

#include "encerramento/encerramento.hpp"

namespace {

void dizer(const std::string& texto) {
  DWORD escritos = 0;
  const std::string linha = texto + "\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), linha.data(), static_cast<DWORD>(linha.size()),
            &escritos, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  zunaro::encerramento::BloquearSinais();
  dizer("pronto");
  if (argc > 2 && std::wstring(argv[1]) == L"--console") {
    // Ctrl+C reaches every process of the console; Ctrl+Break is sent to
    // the helper's own process group.
    const bool interromper = std::wstring(argv[2]) == L"break";
    if (!GenerateConsoleCtrlEvent(interromper ? CTRL_BREAK_EVENT : CTRL_C_EVENT,
                                  interromper ? GetCurrentProcessId() : 0)) {
      dizer("sem console " + std::to_string(GetLastError()));
      return 3;
    }
  }
  const int sinal = zunaro::encerramento::AguardarPedido();
  dizer(std::to_string(sinal));
  dizer("parado");
  return 0;
}
