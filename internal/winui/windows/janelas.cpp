// The two windows on Windows: Microsoft Edge in app mode, one browser of its
// own per window key (a profile folder per key under the user's local
// application data, so each key is a separate Edge process and never a tab
// of the user's own browsing). Edge is found through its App Paths
// registration and started by its full path. When it cannot be found or
// started, the address goes to the default browser and the table shows the
// no-browser box, so the user can still pair the agent.
//
// The window of a key is found by its process: the top-level windows of the
// Edge process that holds the key's profile. Edge, like every browser of its
// family, allows one process per profile folder: a second msedge.exe for a
// folder already in use hands its command line to the running one (which
// opens the window) and ends at once. The process that holds a profile is
// the owner of a message-only window whose title is that folder's path, so
// when the started process ends while another one holds the profile, that
// one is watched instead, and raising finds the window there.
//
// The Edge processes we start are kept in a job that ends them when the
// agent's process ends, as the windows of the other desktop end with it.

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "erro/windows/win32.hpp"
#include "pastas/pastas.hpp"
#include "processos/linha_comando.hpp"
#include "processos/windows/processos.hpp"
#include "winui/janela_protocolo.hpp"
#include "winui/janelas.hpp"
#include "winui/windows/edge.hpp"
#include "winui/windows/processos.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {

namespace fs = std::filesystem;

namespace {

// How often a window's process is looked at while it runs.
constexpr DWORD kIntervaloVigia = 250;

constexpr wchar_t kAppPaths[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

bool arquivoExiste(const std::wstring& caminho) {
  const DWORD a = GetFileAttributesW(caminho.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The default value of one App Paths key: a full path, sometimes quoted.
std::wstring lerAppPath(HKEY raiz, REGSAM visao) {
  HKEY chave = nullptr;
  if (RegOpenKeyExW(raiz, kAppPaths, 0, KEY_QUERY_VALUE | visao, &chave) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t buf[1024];
  DWORD tamanho = sizeof buf;
  // RRF_RT_REG_SZ takes a REG_EXPAND_SZ too, expanded (asking for that
  // type as well, without RRF_NOEXPAND, is refused as a bad parameter).
  const LSTATUS r = RegGetValueW(chave, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, buf, &tamanho);
  RegCloseKey(chave);
  if (r != ERROR_SUCCESS) return {};
  std::wstring v(buf);
  if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
  return v;
}

// Only a full path with a drive or a server: a relative one would be read
// against whatever the working folder is.
bool caminhoCompleto(std::wstring_view c) {
  return (c.size() > 3 && c[1] == L':' && c[2] == L'\\') ||
         (c.size() > 2 && c[0] == L'\\' && c[1] == L'\\');
}

// The top-level window of `pid` that a user sees as its window: shown, not
// owned by another, not a tool window. The first in z-order.
HWND janelaDoProcesso(DWORD pid) {
  struct Busca {
    DWORD pid;
    HWND achada;
  } busca{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<Busca*>(l);
        DWORD dono = 0;
        GetWindowThreadProcessId(h, &dono);
        if (dono != b->pid || !IsWindowVisible(h) || GetWindow(h, GW_OWNER) != nullptr) {
          return TRUE;
        }
        if ((GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return TRUE;
        b->achada = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&busca));
  return busca.achada;
}

// The window of a key whose Edge could not be found or started: nothing to
// raise, and it ends at once as a host without a browser does.
class SemNavegador final : public ProcessoJanela {
 public:
  void Trazer() override {}
  int Aguardar() override { return kSaidaSemNavegador; }
};

class JanelaEdge final : public ProcessoJanela {
 public:
  JanelaEdge(Processo processo, std::wstring perfil)
      : processo_(std::move(processo)), perfil_(std::move(perfil)) {}

  void Trazer() override {
    DWORD pid;
    {
      std::lock_guard trava(mu_);
      pid = processo_.Id();
    }
    HWND h = janelaDoProcesso(pid);
    if (h == nullptr) {
      // A start that handed over shows no window of its own; until it has
      // ended and Aguardar has moved on to the profile's holder, it is
      // still the process here, while the window is already up in the
      // holder. The holder is asked directly, so a request in that moment
      // is not lost.
      auto dono = DonoDoPerfilEdge(perfil_);
      if (dono && dono->Id() != pid) h = janelaDoProcesso(dono->Id());
    }
    if (h == nullptr) return;  // still starting, or already closing
    // SW_RESTORE: shown and activated, a minimised or maximised window back
    // to its normal size and place. Results not examined.
    (void)ShowWindow(h, SW_RESTORE);
    (void)SetForegroundWindow(h);
  }

  // The window is closed when its process ends, or when the process has
  // shown a window and has none left: Edge may stay in the background after
  // its last window (background apps, extensions), and the next request must
  // then open a window rather than raise nothing. Such a request starts
  // msedge.exe again, which hands over to the process in the background.
  int Aguardar() override {
    bool teveJanela = false;
    int semJanela = 0;
    for (;;) {
      HANDLE h;
      DWORD pid;
      {
        std::lock_guard trava(mu_);
        h = processo_.Handle();
        pid = processo_.Id();
      }
      if (WaitForSingleObject(h, kIntervaloVigia) == WAIT_TIMEOUT) {
        if (janelaDoProcesso(pid) != nullptr) {
          teveJanela = true;
          semJanela = 0;
        } else if (teveJanela && ++semJanela >= 2) {
          return kSaidaFechada;
        }
        continue;
      }
      DWORD codigo = 1;
      GetExitCodeProcess(h, &codigo);
      // Handed over: another process holds the profile, and the window with
      // it.
      auto dono = DonoDoPerfilEdge(perfil_);
      if (dono && dono->Id() != pid) {
        std::lock_guard trava(mu_);
        processo_ = std::move(*dono);
        teveJanela = false;
        semJanela = 0;
        continue;
      }
      return codigo == 0 ? kSaidaFechada : -1;
    }
  }

 private:
  std::mutex mu_;
  Processo processo_;
  const std::wstring perfil_;
};

// A key names a folder: only plain names.
bool chaveValida(std::string_view chave) {
  return !chave.empty() && std::all_of(chave.begin(), chave.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

class LancadorEdge final : public LancadorJanelas {
 public:
  LancadorEdge(std::string edge, CriadorProcessos criar, AbridorEndereco abrirNoNavegador)
      : edge_(std::move(edge)),
        criar_(std::move(criar)),
        abrirNoNavegador_(std::move(abrirNoNavegador)) {
    // Breakaway allowed: a browser that starts some of its own processes
    // outside any job must not fail to; they end with the browser. Without
    // the job the windows still open; they only outlive the agent.
    if (auto t = processos::NovoTrabalho(true)) trabalho_ = std::move(*t);
  }

  Resultado<std::shared_ptr<ProcessoJanela>> Lancar(const EspecJanela& espec) override {
    if (!chaveValida(espec.chave)) return Falha("chave de janela inválida: " + espec.chave);
    auto perfil = PerfilEdge(espec.chave);
    if (!perfil) return Falha(perfil.error());
    if (auto r = arquivo::CriarPastas(*perfil); !r) {
      return Falha(Envolver("criar pasta do navegador", r.error()));
    }
    auto edge = edge_.empty() ? LocalizarEdge() : Resultado<std::wstring>(win32::Largo(edge_));
    if (!edge) return semNavegador(espec);
    auto pedido = PedidoEdge(*edge, *perfil, espec);
    pedido.trabalho = trabalho_.get();
    auto processo = criar_(pedido);
    if (!processo) return semNavegador(espec);
    return std::make_shared<JanelaEdge>(std::move(*processo), perfil->native());
  }

 private:
  Resultado<std::shared_ptr<ProcessoJanela>> semNavegador(const EspecJanela& espec) {
    // The page still opens, in the user's browser; the box says why.
    (void)abrirNoNavegador_(espec.endereco);
    return std::make_shared<SemNavegador>();
  }

  const std::string edge_;
  const CriadorProcessos criar_;
  const AbridorEndereco abrirNoNavegador_;
  win32::Alca trabalho_;
};

}  // namespace

Resultado<std::wstring> LocalizarEdge() {
  struct Onde {
    HKEY raiz;
    REGSAM visao;
  };
  // The user's own registration first, as the shell does; the machine's in
  // both registry views (Edge's installer is a 32-bit program).
  for (const Onde& o : {Onde{HKEY_CURRENT_USER, 0}, Onde{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                        Onde{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}}) {
    std::wstring c = lerAppPath(o.raiz, o.visao);
    if (caminhoCompleto(c) && arquivoExiste(c)) return c;
  }
  return Falha("Microsoft Edge não encontrado (App Paths\\msedge.exe)");
}

Resultado<fs::path> PerfilEdge(std::string_view chave) {
  auto local = pastas::Execucao();
  if (!local) return Falha(local.error());
  return *local / L"ZunaroPontoAgente" / L"edge" / arquivo::CaminhoUtf8(chave);
}

PedidoProcesso PedidoEdge(const std::wstring& edge, const fs::path& perfil,
                          const EspecJanela& espec) {
  // Centred on the primary screen, in its pixels.
  const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - static_cast<int>(espec.largura)) / 2);
  const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - static_cast<int>(espec.altura)) / 2);
  const std::vector<std::string> argumentos = {
      "--app=" + espec.endereco,
      "--user-data-dir=" + arquivo::TextoUtf8(perfil),
      "--window-size=" + std::to_string(espec.largura) + "," + std::to_string(espec.altura),
      "--window-position=" + std::to_string(x) + "," + std::to_string(y),
      "--no-first-run",
  };
  PedidoProcesso p;
  p.programa = edge;
  p.linha = win32::Largo(processos::LinhaDeComando(win32::Utf8(edge), argumentos));
  p.pasta = edge.substr(0, edge.find_last_of(L'\\') + 1);
  return p;
}

Resultado<Processo> DonoDoPerfilEdge(const fs::path& perfil) {
  HWND mensagens = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, perfil.c_str());
  if (mensagens == nullptr) return Falha("nenhum navegador com este perfil");
  DWORD pid = 0;
  GetWindowThreadProcessId(mensagens, &pid);
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return Falha(win32::UltimoErro("abrir processo do navegador"));
  return Processo(h, pid);
}

std::shared_ptr<LancadorJanelas> NovoLancadorEdge(std::string edge, CriadorProcessos criar,
                                                  AbridorEndereco abrirNoNavegador) {
  return std::make_shared<LancadorEdge>(std::move(edge), std::move(criar),
                                        std::move(abrirNoNavegador));
}

std::shared_ptr<LancadorJanelas> LancadorDoSistema() {
  return LancadorComAuxiliar("");
}

std::shared_ptr<LancadorJanelas> LancadorComAuxiliar(std::string caminho) {
  return NovoLancadorEdge(std::move(caminho), processos::Criar,
                          [](std::string_view endereco) { return AbrirURL(endereco); });
}

}  // namespace zunaro::winui
