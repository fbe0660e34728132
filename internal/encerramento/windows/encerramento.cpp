#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "encerramento/encerramento.hpp"
#include "encerramento/windows/pedidos.hpp"

namespace zunaro::encerramento {

namespace {

std::once_flag g_uma;
HANDLE g_pedido = nullptr;           // manual-reset: a stop was asked for
std::atomic<int> g_sinal{0};         // the first request's code
HANDLE g_nuncaSinalizado = nullptr;  // what the ending handlers wait on

void pedir(int sinal) {
  int nenhum = 0;
  g_sinal.compare_exchange_strong(nenhum, sinal);
  SetEvent(g_pedido);
}

// The process is about to be ended by the system once we return: hold the
// caller until the stop path ends the process itself.
[[noreturn]] void aguardarFimDoProcesso() {
  for (;;) WaitForSingleObject(g_nuncaSinalizado, INFINITE);
}

BOOL WINAPI controleDeConsole(DWORD evento) {
  switch (evento) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      pedir(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      pedir(SIGTERM);
      aguardarFimDoProcesso();
    default:
      return FALSE;
  }
}

LRESULT CALLBACK procedimento(HWND janela, UINT mensagem, WPARAM w, LPARAM l) {
  switch (mensagem) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the agent never holds the session up
    case WM_ENDSESSION:
      if (w) {
        pedir(SIGTERM);
        aguardarFimDoProcesso();
      }
      return 0;
    case WM_CLOSE:
      pedir(SIGTERM);
      return 0;  // the window stays: it must still hear the session end
    default:
      return DefWindowProcW(janela, mensagem, w, l);
  }
}

void lacoDaJanela(HANDLE pronta) {
  const HINSTANCE instancia = GetModuleHandleW(nullptr);
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof classe;
  classe.lpfnWndProc = procedimento;
  classe.hInstance = instancia;
  classe.lpszClassName = kClasseJanela.data();
  RegisterClassExW(&classe);
  // Top-level and never shown: a message-only window (HWND_MESSAGE) would
  // not get the session-end broadcast.
  HWND janela = CreateWindowExW(0, kClasseJanela.data(), L"Zunaro Ponto Agente", WS_OVERLAPPED, 0,
                                0, 0, 0, nullptr, nullptr, instancia, nullptr);
  SetEvent(pronta);
  if (janela == nullptr) return;  // the console handler still works
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void preparar() {
  g_pedido = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_nuncaSinalizado = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(controleDeConsole, TRUE);
  HANDLE pronta = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  try {
    // Detached on purpose: the window must answer the session end for as
    // long as the process lives, and the process ends with it blocked in
    // its handler or waiting for messages; it touches only this file's
    // never-destroyed handles.
    std::thread([pronta] { lacoDaJanela(pronta); }).detach();
    WaitForSingleObject(pronta, INFINITE);
  } catch (const std::system_error&) {
    // No thread, no window: the console handler is what is left.
  }
  CloseHandle(pronta);
}

}  // namespace

void BloquearSinais() {
  std::call_once(g_uma, preparar);
}

int AguardarPedido() {
  BloquearSinais();
  if (g_pedido == nullptr) return 0;
  WaitForSingleObject(g_pedido, INFINITE);
  return g_sinal.load();
}

void* EventoDePedido() {
  return g_pedido;
}

}  // namespace zunaro::encerramento
