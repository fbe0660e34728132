// A stand-in for msedge.exe in the window tests, registered in App Paths by
// the test. It behaves as far as the agent relies on Edge:
//  - it writes its arguments (as CommandLineToArgvW splits them) to a file
//    of its own in the folder named by ZUNARO_EDGE_REGISTRO: "<pid>.txt",
//    each argument followed by a NUL, in UTF-8;
//  - with --user-data-dir, it is the one process of that profile folder: it
//    owns a message-only window titled with the folder's path, and a second
//    start for the same folder sends its command line to that window and
//    ends, whereupon the first opens another window, as Edge does (with
//    ZUNARO_EDGE_ENTREGA_FICA set, the second stays on without a window
//    after handing over, until it is ended: a hand-over still ending);
//  - it shows a top-level window of the size and at the place asked
//    (--window-size, --window-position), and ends when its last window has
//    been closed (unless ZUNARO_EDGE_SEGUNDO_PLANO is set).
// Without --user-data-dir it only records (the command-line tests).

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

int janelasAbertas = 0;
int largura = CW_USEDEFAULT, altura = CW_USEDEFAULT, x = CW_USEDEFAULT, y = CW_USEDEFAULT;

std::string utf8(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr,
                      nullptr);
  return r;
}

void registrar(const std::vector<std::wstring>& args) {
  wchar_t pasta[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"ZUNARO_EDGE_REGISTRO", pasta, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return;
  std::string conteudo;
  for (const auto& a : args) {
    conteudo += utf8(a);
    conteudo.push_back('\0');
  }
  const std::wstring base = std::wstring(pasta) + L"\\" + std::to_wstring(GetCurrentProcessId());
  const std::wstring tmp = base + L".tmp";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD escritos = 0;
  WriteFile(h, conteudo.data(), static_cast<DWORD>(conteudo.size()), &escritos, nullptr);
  CloseHandle(h);
  // Whole or absent for the reader.
  MoveFileExW(tmp.c_str(), (base + L".txt").c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool opcao(const std::wstring& a, std::wstring_view nome, std::wstring& valor) {
  if (a.size() < nome.size() || a.compare(0, nome.size(), nome) != 0) return false;
  valor = a.substr(nome.size());
  return true;
}

void par(const std::wstring& v, int& a, int& b) {
  const auto virgula = v.find(L',');
  if (virgula == std::wstring::npos) return;
  a = _wtoi(v.substr(0, virgula).c_str());
  b = _wtoi(v.substr(virgula + 1).c_str());
}

// ZUNARO_EDGE_SEGUNDO_PLANO set: it stays after its last window, as Edge
// does with background apps or extensions.
bool segundoPlano() {
  return GetEnvironmentVariableW(L"ZUNARO_EDGE_SEGUNDO_PLANO", nullptr, 0) > 0;
}

LRESULT CALLBACK janelaProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DESTROY && --janelasAbertas == 0 && !segundoPlano()) PostQuitMessage(0);
  return DefWindowProcW(h, m, w, l);
}

void abrirJanela(HINSTANCE inst) {
  HWND h =
      CreateWindowExW(0, L"ZunaroEdgeFalso", L"Zunaro Ponto Agente (Edge falso)",
                      WS_OVERLAPPEDWINDOW, x, y, largura, altura, nullptr, nullptr, inst, nullptr);
  if (h == nullptr) return;
  ++janelasAbertas;
  ShowWindow(h, SW_SHOWNORMAL);
}

LRESULT CALLBACK mensagensProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Another start for this profile: its window opens here.
  if (m == WM_COPYDATA) {
    abrirJanela(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(h, GWLP_HINSTANCE)));
    return TRUE;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);
  registrar(args);

  std::wstring perfil, valor;
  for (const auto& a : args) {
    if (opcao(a, L"--user-data-dir=", valor)) perfil = valor;
    if (opcao(a, L"--window-size=", valor)) par(valor, largura, altura);
    if (opcao(a, L"--window-position=", valor)) par(valor, x, y);
  }
  if (perfil.empty()) return 0;

  if (HWND outro = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, perfil.c_str())) {
    std::wstring linha = GetCommandLineW();
    COPYDATASTRUCT dados{0, static_cast<DWORD>((linha.size() + 1) * sizeof(wchar_t)), linha.data()};
    DWORD_PTR r = 0;
    SendMessageTimeoutW(outro, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&dados), SMTO_ABORTIFHUNG,
                        10000, &r);
    if (GetEnvironmentVariableW(L"ZUNARO_EDGE_ENTREGA_FICA", nullptr, 0) > 0) Sleep(INFINITE);
    return 0;
  }

  WNDCLASSW mensagens{};
  mensagens.lpfnWndProc = mensagensProc;
  mensagens.hInstance = inst;
  mensagens.lpszClassName = L"ZunaroEdgeFalsoMensagens";
  RegisterClassW(&mensagens);
  CreateWindowExW(0, mensagens.lpszClassName, perfil.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                  inst, nullptr);

  WNDCLASSW janela{};
  janela.lpfnWndProc = janelaProc;
  janela.hInstance = inst;
  janela.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  janela.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  janela.lpszClassName = L"ZunaroEdgeFalso";
  RegisterClassW(&janela);
  abrirJanela(inst);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
