// A winbio.dll of our own for the binding's test: loaded by its full path,
// it checks the arguments each call gets and writes down what it was asked,
// so the test sees the real calls of the agent's binding (types, calling
// convention, argument values, the sample freed and the session closed).
// Plain Win32, no C++ runtime: it is loaded into the test's process.
#include <windows.h>

namespace {

char registro[1024];
char amostra[16];
int amostrasVivas = 0;

void anotar(const char* s) {
  if (registro[0]) lstrcatA(registro, ";");
  lstrcatA(registro, s);
}

constexpr ULONG kSessao = 0x1234;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI
    WinBioOpenSession(ULONG fator, ULONG pool, ULONG opcoes, ULONG* unidades, SIZE_T quantas,
                      GUID* banco, ULONG* sessao) {
  if (fator != 8 || pool != 1 || opcoes != 0 || unidades != nullptr || quantas != 0 ||
      banco != nullptr || sessao == nullptr) {
    anotar("abrir com argumentos errados");
    return E_INVALIDARG;
  }
  anotar("abrir");
  *sessao = kSessao;
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI
    WinBioCaptureSample(ULONG sessao, UCHAR proposito, UCHAR dados, ULONG* unidade, void** bir,
                        SIZE_T* tamanho, ULONG* rejeicao) {
  if (sessao != kSessao || proposito != 0 || dados != 0x04 || !unidade || !bir || !tamanho ||
      !rejeicao) {
    anotar("capturar com argumentos errados");
    return E_INVALIDARG;
  }
  anotar("capturar");
  *unidade = 3;
  *bir = amostra;
  *tamanho = sizeof(amostra);
  *rejeicao = 0;
  ++amostrasVivas;
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI WinBioFree(void* endereco) {
  if (endereco == amostra) {
    --amostrasVivas;
    anotar("liberar");
  } else {
    anotar("liberar outra coisa");
  }
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI WinBioCloseSession(ULONG sessao) {
  anotar(sessao == kSessao ? "fechar" : "fechar outra sessão");
  return S_OK;
}

// For the test: what was asked so far, and the samples never freed.
__declspec(dllexport) const char* WINAPI ZunaroRegistro() {
  return registro;
}
__declspec(dllexport) int WINAPI ZunaroAmostrasVivas() {
  return amostrasVivas;
}

}  // extern "C"
