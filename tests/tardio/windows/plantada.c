/* Stands for a DLL planted beside the agent under the name of a system DLL
   (the test copies it as iphlpapi.dll). When anything loads it, it writes an
   empty file beside itself, "<its name>.marca", before any call reaches it;
   the one function the agent would call answers what the real one never
   does. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE modulo, DWORD motivo, LPVOID reservado) {
  (void)reservado;
  if (motivo == DLL_PROCESS_ATTACH) {
    WCHAR caminho[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(modulo, caminho, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      lstrcpyW(caminho + n, L".marca");
      HANDLE h = CreateFileW(caminho, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI GetExtendedTcpTable(void* tabela, DWORD* tamanho, BOOL ordenar,
                                                      ULONG familia, int classe, ULONG reservado) {
  (void)tabela;
  (void)ordenar;
  (void)familia;
  (void)classe;
  (void)reservado;
  if (tamanho) *tamanho = 0;
  return ERROR_CALL_NOT_IMPLEMENTED;
}
