#pragma once
// What the Windows window and launch tests share: the stand-in msedge.exe
// built beside them (msedge_falso.cpp), the folder where it records each
// start, and a user of the test's own whose local application data and App
// Paths the test chooses.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zunaro::winui::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder of the running test program.
inline fs::path PastaDoTeste() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return fs::path(std::wstring(buf, n)).parent_path();
}

inline fs::path EdgeFalso() {
  return PastaDoTeste() / L"edge_falso" / L"msedge.exe";
}

// A fresh folder under the temporary one, with an accent and a space in its
// name, removed at the end.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    static std::atomic<int> n{0};
    pasta_ =
        fs::temp_directory_path() /
        (L"zunaro-winui-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n++)) /
        L"João da Silva";
    fs::create_directories(pasta_);
  }
  ~PastaTemporaria() {
    std::error_code e;
    // The processes that held files there may take a moment to go.
    for (int i = 0;
         i < 50 && fs::remove_all(pasta_.parent_path(), e) == static_cast<std::uintmax_t>(-1);
         ++i) {
      std::this_thread::sleep_for(100ms);
    }
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const fs::path& operator*() const { return pasta_; }

 private:
  fs::path pasta_;
};

// Where the stand-in records its starts (ZUNARO_EDGE_REGISTRO, inherited by
// every child of this process while the object lives).
class RegistroDoEdge {
 public:
  struct Inicio {
    DWORD pid = 0;
    std::vector<std::string> argumentos;  // UTF-8, argv[0] first
  };

  explicit RegistroDoEdge(const fs::path& pasta) : pasta_(pasta / L"registro") {
    fs::create_directories(pasta_);
    SetEnvironmentVariableW(L"ZUNARO_EDGE_REGISTRO", pasta_.c_str());
  }
  ~RegistroDoEdge() {
    SetEnvironmentVariableW(L"ZUNARO_EDGE_REGISTRO", nullptr);
    EncerrarTodos();
  }
  RegistroDoEdge(const RegistroDoEdge&) = delete;
  RegistroDoEdge& operator=(const RegistroDoEdge&) = delete;

  // Every start recorded so far, oldest first.
  std::vector<Inicio> Inicios() const {
    std::vector<std::pair<fs::file_time_type, Inicio>> lidos;
    std::error_code e;
    for (const auto& entrada : fs::directory_iterator(pasta_, e)) {
      if (entrada.path().extension() != L".txt") continue;
      Inicio i;
      i.pid = static_cast<DWORD>(std::stoul(entrada.path().stem().wstring()));
      std::ifstream in(entrada.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string c = ss.str();
      std::size_t inicio = 0;
      for (std::size_t nul; (nul = c.find('\0', inicio)) != std::string::npos; inicio = nul + 1) {
        i.argumentos.push_back(c.substr(inicio, nul - inicio));
      }
      lidos.emplace_back(entrada.last_write_time(e), std::move(i));
    }
    std::sort(lidos.begin(), lidos.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Inicio> r;
    for (auto& l : lidos) r.push_back(std::move(l.second));
    return r;
  }

  // Waits up to 30 s until `n` starts are recorded; returns them.
  std::vector<Inicio> Esperar(std::size_t n) const {
    auto fim = std::chrono::steady_clock::now() + 30s;
    auto r = Inicios();
    while (r.size() < n && std::chrono::steady_clock::now() < fim) {
      std::this_thread::sleep_for(20ms);
      r = Inicios();
    }
    return r;
  }

  void EncerrarTodos() const {
    for (const auto& i : Inicios()) {
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, i.pid)) {
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
      }
    }
  }

 private:
  fs::path pasta_;
};

// This process's HKEY_CURRENT_USER, while the object lives, is a key of the
// test's own (RegOverridePredefKey) where the local application-data folder
// is `local` and msedge.exe's App Paths value is `appPath` (none when
// absent). Other processes see the real key.
class UsuarioDeTeste {
 public:
  UsuarioDeTeste(const fs::path& local, std::optional<std::wstring> appPath) {
    raiz_ = L"Software\\ZunaroPontoAgente.Testes\\edge" + std::to_wstring(GetCurrentProcessId()) +
            L"." + std::to_wstring(GetTickCount64());
    RegCreateKeyExW(HKEY_CURRENT_USER, raiz_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &chave_, nullptr);
    escrever(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
             L"Local AppData", local.native(), REG_EXPAND_SZ);
    if (appPath) {
      escrever(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
               *appPath, REG_SZ);
    }
    ativo_ = RegOverridePredefKey(HKEY_CURRENT_USER, chave_) == ERROR_SUCCESS;
  }
  ~UsuarioDeTeste() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(chave_);
    RegDeleteTreeW(HKEY_CURRENT_USER, raiz_.c_str());
  }
  UsuarioDeTeste(const UsuarioDeTeste&) = delete;
  UsuarioDeTeste& operator=(const UsuarioDeTeste&) = delete;

  bool Ativo() const { return ativo_; }

 private:
  void escrever(const wchar_t* subchave, const wchar_t* nome, const std::wstring& valor,
                DWORD tipo) {
    HKEY k = nullptr;
    RegCreateKeyExW(chave_, subchave, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExW(k, nome, 0, tipo, reinterpret_cast<const BYTE*>(valor.c_str()),
                   static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }

  HKEY chave_ = nullptr;
  std::wstring raiz_;
  bool ativo_ = false;
};

// The window a user sees of process `pid` (shown, unowned, not a tool
// window), waiting up to 30 s for it.
inline HWND JanelaDe(DWORD pid) {
  for (auto fim = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < fim;
       std::this_thread::sleep_for(20ms)) {
    std::pair<DWORD, HWND> busca{pid, nullptr};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          auto* b = reinterpret_cast<std::pair<DWORD, HWND>*>(l);
          DWORD dono = 0;
          GetWindowThreadProcessId(h, &dono);
          if (dono != b->first || !IsWindowVisible(h) || GetWindow(h, GW_OWNER) != nullptr) {
            return TRUE;
          }
          b->second = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&busca));
    if (busca.second != nullptr) return busca.second;
  }
  return nullptr;
}

// Waits up to 30 s for `pid` to end.
inline bool Terminou(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;
  const bool r = WaitForSingleObject(h, 30000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return r;
}

inline std::string Utf8(const std::wstring& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr,
                      nullptr);
  return r;
}

}  // namespace zunaro::winui::teste
