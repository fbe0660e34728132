// The child of the launcher's tests, started by processos::Criar.
//
//   trabalho             prints "trabalho 1" when, at its first instruction,
//                        it is already in a job ("trabalho 0" otherwise),
//                        then sleeps until it is ended
//   sinalizar <alça>...  signals each event handle, given by its value in
//                        decimal: an event of the parent's that it did not
//                        inherit stays unsignalled
//   sair <código>        exits with <código>
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  BOOL noTrabalho = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &noTrabalho);
  if (argc < 2) return 2;
  if (std::wcscmp(argv[1], L"trabalho") == 0) {
    const char* texto = noTrabalho ? "trabalho 1\n" : "trabalho 0\n";
    DWORD escritos = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), texto, 11, &escritos, nullptr);
    Sleep(INFINITE);
    return 0;
  }
  if (std::wcscmp(argv[1], L"sinalizar") == 0) {
    for (int i = 2; i < argc; ++i) {
      SetEvent(
          reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(argv[i], nullptr, 10))));
    }
    return 0;
  }
  if (std::wcscmp(argv[1], L"sair") == 0 && argc == 3) {
    return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
  }
  return 2;
}
