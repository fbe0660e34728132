// Stands in for an agent start: asks for the guard (under the mutex name
// given as the only argument, or the agent's real one), reports the answer
// on stdout ("1" or "0") and then lives until its stdin closes or it is
// killed.
#include <windows.h>

#include <string>

#include "erro/windows/win32.hpp"
#include "singleinstance/singleinstance.hpp"
#include "singleinstance/windows/singleinstance.hpp"

int wmain(int argc, wchar_t** argv) {
  const bool livre = argc > 1 ? zunaro::singleinstance::Garantir(zunaro::win32::Utf8(argv[1]))
                              : zunaro::singleinstance::Garantir();
  DWORD escritos = 0;
  HANDLE saida = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!WriteFile(saida, livre ? "1\n" : "0\n", 2, &escritos, nullptr) || escritos != 2) return 2;
  char c;
  DWORD lidos = 0;
  HANDLE entrada = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(entrada, &c, 1, &lidos, nullptr) && lidos > 0) {
  }
  return 0;
}
