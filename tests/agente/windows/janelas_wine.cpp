// What the user sees of the agent's desktop, for the end-to-end tray test,
// read from inside Wine (window texts cross processes; menus do not):
//   janelas_wine.exe menus            number of open pop-up menus
//   janelas_wine.exe teclado          where the keys go: 1 when the
//                                     foreground thread tracks a menu, else
//                                     0, TAB, the foreground window's class
//   janelas_wine.exe caixas           each message box: title TAB text (line
//                                     breaks as \n), one line per box
//   janelas_wine.exe fechar <título>  presses OK on the boxes with that title
// Output in UTF-8.

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr,
                      nullptr);
  return r;
}

std::wstring texto(HWND h) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(h, buf, 4096);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring classe(HWND h) {
  wchar_t buf[64];
  const int n = GetClassNameW(h, buf, 64);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::vector<HWND> visiveis(const wchar_t* nomeClasse) {
  struct Busca {
    const wchar_t* classe;
    std::vector<HWND> achadas;
  } b{nomeClasse, {}};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* busca = reinterpret_cast<Busca*>(l);
        if (IsWindowVisible(h) && classe(h) == busca->classe) busca->achadas.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b.achadas;
}

void dizer(const std::string& linha) {
  const std::string l = linha + "\n";
  DWORD escritos = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), l.data(), static_cast<DWORD>(l.size()), &escritos,
            nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring modo = argv[1];
  if (modo == L"menus") {
    dizer(std::to_string(visiveis(L"#32768").size()));
    return 0;
  }
  if (modo == L"teclado") {
    // A menu that is visible may not have the keys yet: they go to the
    // foreground thread, which must be the one tracking the menu. (Wine
    // sets GUI_INMENUMODE only, and names the menu's own window as its
    // owner, so the owner is read from the foreground window.)
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const bool emMenu = GetGUIThreadInfo(0, &info) && (info.flags & GUI_INMENUMODE) != 0;
    const HWND frente = GetForegroundWindow();
    dizer(std::string(emMenu ? "1" : "0") + "\t" + (frente ? utf8(classe(frente)) : std::string()));
    return 0;
  }
  if (modo == L"caixas" || (modo == L"fechar" && argc == 3)) {
    for (HWND caixa : visiveis(L"#32770")) {
      const std::wstring titulo = texto(caixa);
      if (modo == L"fechar") {
        if (titulo == argv[2]) PostMessageW(caixa, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        continue;
      }
      std::wstring t;
      for (HWND f = GetWindow(caixa, GW_CHILD); f; f = GetWindow(f, GW_HWNDNEXT)) {
        if (_wcsicmp(classe(f).c_str(), L"Static") == 0 &&
            (GetWindowLongPtrW(f, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
          t += texto(f);
        }
      }
      std::string linha = utf8(titulo) + "\t";
      for (char c : utf8(t)) {
        if (c == '\n') {
          linha += "\\n";
        } else if (c != '\r') {
          linha += c;
        }
      }
      dizer(linha);
    }
    return 0;
  }
  return 2;
}
