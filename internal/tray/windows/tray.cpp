// The desktop's tray layer on Windows: a notification-area icon
// (Shell_NotifyIconW, NOTIFYICON_VERSION_4) owned by a hidden top-level
// window, and a pop-up menu (TrackPopupMenuEx) built from the shell's model.
//
// User32 windows and menus belong to the thread that made them: the window
// is made by CamadaDoSistema and its loop runs in Executar, both on the
// program's main thread. Every change another thread asks for travels to
// that loop through one ordered queue of commands, woken by a posted
// message.
//
// The window is top-level and never shown, not message-only: only top-level
// windows get the "TaskbarCreated" broadcast (Explorer restarted: the icon
// must be added again) and WM_QUERYENDSESSION / WM_ENDSESSION.

#include "tray/windows/bandeja.hpp"

#include <windows.h>

// After windows.h, which they need.
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encerramento/windows/pedidos.hpp"
#include "erro/windows/win32.hpp"
#include "tray/camada.hpp"

namespace zunaro::tray {

namespace {

constexpr UINT kMsgIcone = windows::kMensagemIcone;
constexpr UINT kMsgComandos = WM_APP + 2;
static_assert(windows::kMensagemIcone == WM_APP + 1);
constexpr UINT kIdIcone = windows::kIdIcone;
// The application icon in the executable's resources.
constexpr WORD kRecursoIcone = 1;

// ---- images ----

// A square image, rows top-down, each pixel 0xAARRGGBB with straight alpha.
struct Pixels {
  int lado = 0;
  std::vector<std::uint32_t> argb;
};

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool ehIco(Imagem i) {
  return i.size() >= 6 && i[0] == 0 && i[1] == 0 && i[2] == 1 && i[3] == 0;
}

// The bytes of the image that CreateIconFromResourceEx should read: of an
// .ico file, the entry that is the smallest at least `lado` pixels wide (the
// largest when none is); a PNG as it is.
std::optional<Imagem> escolher(Imagem imagem, int lado) {
  if (!ehIco(imagem)) return imagem;
  const std::size_t n = imagem[4] | (imagem[5] << 8);
  if (n == 0 || imagem.size() < 6 + 16 * n) return std::nullopt;
  std::optional<Imagem> melhor;
  int melhorLado = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* e = imagem.data() + 6 + 16 * i;
    const int l = e[0] ? e[0] : 256;
    const std::uint32_t tamanho = le32(e + 8);
    const std::uint32_t pos = le32(e + 12);
    if (pos > imagem.size() || tamanho > imagem.size() - pos || tamanho == 0) continue;
    const bool serve = l >= lado;
    const bool melhorServe = melhorLado >= lado;
    if (!melhor || (serve && (!melhorServe || l < melhorLado)) ||
        (!serve && !melhorServe && l > melhorLado)) {
      melhor = imagem.subspan(pos, tamanho);
      melhorLado = l;
    }
  }
  return melhor;
}

std::optional<Pixels> pixelsDoIcone(HICON icone) {
  ICONINFO info{};
  if (!GetIconInfo(icone, &info)) return std::nullopt;
  std::optional<Pixels> r;
  BITMAP bm{};
  HDC dc = GetDC(nullptr);
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm) && bm.bmWidth > 0 &&
      bm.bmWidth == bm.bmHeight && bm.bmWidth <= 1024) {
    const int l = bm.bmWidth;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = l;
    bi.bmiHeader.biHeight = -l;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    Pixels p{l, std::vector<std::uint32_t>(static_cast<std::size_t>(l) * l)};
    if (GetDIBits(dc, info.hbmColor, 0, l, p.argb.data(), &bi, DIB_RGB_COLORS) == l) {
      // An icon without an alpha channel: its AND mask says what shows.
      if (std::ranges::all_of(p.argb, [](std::uint32_t c) { return (c >> 24) == 0; })) {
        std::vector<std::uint32_t> mascara(p.argb.size());
        if (info.hbmMask &&
            GetDIBits(dc, info.hbmMask, 0, l, mascara.data(), &bi, DIB_RGB_COLORS) == l) {
          for (std::size_t i = 0; i < p.argb.size(); ++i) {
            if ((mascara[i] & 0xFFFFFF) == 0) p.argb[i] |= 0xFF000000u;
          }
        }
      }
      r = std::move(p);
    }
  }
  ReleaseDC(nullptr, dc);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return r;
}

// Area average, weighted by alpha so transparent pixels lend no colour.
Pixels redimensionar(const Pixels& p, int lado) {
  if (p.lado == lado) return p;
  Pixels r{lado, std::vector<std::uint32_t>(static_cast<std::size_t>(lado) * lado)};
  for (int y = 0; y < lado; ++y) {
    const int y0 = y * p.lado / lado;
    const int y1 = std::max(y0 + 1, (y + 1) * p.lado / lado);
    for (int x = 0; x < lado; ++x) {
      const int x0 = x * p.lado / lado;
      const int x1 = std::max(x0 + 1, (x + 1) * p.lado / lado);
      std::uint64_t a = 0, rr = 0, g = 0, b = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const std::uint32_t c = p.argb[static_cast<std::size_t>(sy) * p.lado + sx];
          const std::uint32_t ca = c >> 24;
          a += ca;
          rr += ((c >> 16) & 0xFF) * ca;
          g += ((c >> 8) & 0xFF) * ca;
          b += (c & 0xFF) * ca;
          ++n;
        }
      }
      std::uint32_t c = 0;
      if (a > 0) {
        c = static_cast<std::uint32_t>(a / n) << 24 | static_cast<std::uint32_t>(rr / a) << 16 |
            static_cast<std::uint32_t>(g / a) << 8 | static_cast<std::uint32_t>(b / a);
      }
      r.argb[static_cast<std::size_t>(y) * lado + x] = c;
    }
  }
  return r;
}

// An .ico file or a PNG, at `lado` pixels square.
std::optional<Pixels> decodificar(Imagem imagem, int lado) {
  auto escolhida = escolher(imagem, lado);
  if (!escolhida || escolhida->empty() || escolhida->size() > 16 * 1024 * 1024) return std::nullopt;
  // Natural size (0, 0): the scaling is ours, which averages.
  HICON icone = CreateIconFromResourceEx(const_cast<PBYTE>(escolhida->data()),
                                         static_cast<DWORD>(escolhida->size()), TRUE, 0x00030000, 0,
                                         0, LR_DEFAULTCOLOR);
  if (!icone) return std::nullopt;
  auto p = pixelsDoIcone(icone);
  DestroyIcon(icone);
  if (!p) return std::nullopt;
  return redimensionar(*p, lado);
}

// A 32-bit DIB section of the pixels, alpha premultiplied or not.
HBITMAP secaoDib(const Pixels& p, bool premultiplicar, bool deCimaParaBaixo) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.lado;
  bi.bmiHeader.biHeight = deCimaParaBaixo ? -p.lado : p.lado;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return bmp;
  auto* destino = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < p.lado; ++y) {
    const int linha = deCimaParaBaixo ? y : p.lado - 1 - y;
    for (int x = 0; x < p.lado; ++x) {
      std::uint32_t c = p.argb[static_cast<std::size_t>(y) * p.lado + x];
      if (premultiplicar) {
        const std::uint32_t a = c >> 24;
        c = a << 24 | (((c >> 16) & 0xFF) * a / 255) << 16 | (((c >> 8) & 0xFF) * a / 255) << 8 |
            ((c & 0xFF) * a / 255);
      }
      destino[static_cast<std::size_t>(linha) * p.lado + x] = c;
    }
  }
  GdiFlush();
  return bmp;
}

HICON iconeDe(const Pixels& p) {
  // The AND mask: rows padded to 16 bits, a set bit where nothing shows.
  const int passo = (p.lado + 15) / 16 * 2;
  std::vector<unsigned char> mascara(static_cast<std::size_t>(passo) * p.lado, 0);
  for (int y = 0; y < p.lado; ++y) {
    for (int x = 0; x < p.lado; ++x) {
      if ((p.argb[static_cast<std::size_t>(y) * p.lado + x] >> 24) == 0) {
        mascara[static_cast<std::size_t>(y) * passo + x / 8] |=
            static_cast<unsigned char>(0x80 >> (x % 8));
      }
    }
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = CreateBitmap(p.lado, p.lado, 1, 1, mascara.data());
  info.hbmColor = secaoDib(p, false, true);
  HICON icone = info.hbmMask && info.hbmColor ? CreateIconIndirect(&info) : nullptr;
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return icone;
}

// The check mark and an entry's icon share one column, as in the
// notification-area menus of Windows itself.
HMENU novoMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu) {
    MENUINFO mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_STYLE;
    mi.dwStyle = MNS_CHECKORBMP;
    SetMenuInfo(menu, &mi);
  }
  return menu;
}

// A menu title as given: a lone '&' would underline the next letter.
std::wstring tituloDeMenu(std::string_view titulo) {
  std::wstring r;
  for (wchar_t c : win32::Largo(titulo)) {
    if (c == L'&') r.push_back(L'&');
    r.push_back(c);
  }
  return r;
}

int ladoPequeno() {
  const int l = GetSystemMetrics(SM_CXSMICON);
  return l > 0 ? l : 16;
}

// ---- the layer ----

class CamadaWindows final : public Camada {
 public:
  ~CamadaWindows() override = default;

  // On the thread that will run Executar: the window and the icon.
  Status Abrir();

  void Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) override;

  void DefinirIcone(Imagem imagem) override {
    enfileirar([this, bytes = std::vector<unsigned char>(imagem.begin(), imagem.end())] {
      auto p = decodificar(bytes, ladoPequeno());
      HICON novo = p ? iconeDe(*p) : nullptr;
      if (!novo) return;  // the shell does not examine the layer's failures
      HICON antigo = icone_;
      icone_ = novo;
      if (naArea_) notificar(NIM_MODIFY, NIF_ICON);
      if (antigo && !iconeCompartilhado_) DestroyIcon(antigo);
      iconeCompartilhado_ = false;
    });
  }

  void DefinirDica(std::string_view dica) override {
    enfileirar([this, d = win32::Largo(dica)] {
      dica_ = d;
      if (naArea_) notificar(NIM_MODIFY, NIF_TIP | NIF_SHOWTIP);
    });
  }

  Entrada AdicionarItem(std::string_view titulo, std::string_view) override {
    return adicionar(Tipo::item, 0, titulo, false);
  }
  Entrada AdicionarCaixa(std::string_view titulo, std::string_view, bool marcada) override {
    return adicionar(Tipo::caixa, 0, titulo, marcada);
  }
  // The help texts are not shown: a Windows menu has no tooltips.
  Entrada AdicionarSubitem(Entrada pai, std::string_view titulo, std::string_view) override {
    return adicionar(Tipo::subitem, pai, titulo, false);
  }
  void AdicionarSeparador() override { (void)adicionar(Tipo::separador, 0, {}, false); }

  void DefinirIconeItem(Entrada entrada, Imagem imagem) override {
    enfileirar([this, entrada, bytes = std::vector<unsigned char>(imagem.begin(), imagem.end())] {
      auto it = itens_.find(entrada);
      if (it == itens_.end()) return;
      auto p = decodificar(bytes, ladoPequeno());
      if (!p) return;
      // Premultiplied, bottom-up: what menus draw with their alpha.
      HBITMAP bmp = secaoDib(*p, true, false);
      if (!bmp) return;
      MENUITEMINFOW mii{};
      mii.cbSize = sizeof mii;
      mii.fMask = MIIM_BITMAP;
      mii.hbmpItem = bmp;
      if (!SetMenuItemInfoW(it->second.menu, posicao(it->second.menu, entrada), TRUE, &mii)) {
        DeleteObject(bmp);
        return;
      }
      if (it->second.bitmap) DeleteObject(it->second.bitmap);
      it->second.bitmap = bmp;
    });
  }

  void DefinirTitulo(Entrada entrada, std::string_view titulo) override {
    enfileirar([this, entrada, t = tituloDeMenu(titulo)]() mutable {
      auto it = itens_.find(entrada);
      if (it == itens_.end()) return;
      MENUITEMINFOW mii{};
      mii.cbSize = sizeof mii;
      mii.fMask = MIIM_STRING;
      mii.dwTypeData = t.data();
      SetMenuItemInfoW(it->second.menu, posicao(it->second.menu, entrada), TRUE, &mii);
    });
  }

  void Desabilitar(Entrada entrada) override {
    enfileirar([this, entrada] {
      auto it = itens_.find(entrada);
      if (it == itens_.end()) return;
      EnableMenuItem(it->second.menu, posicao(it->second.menu, entrada), MF_BYPOSITION | MF_GRAYED);
    });
  }

  void Marcar(Entrada entrada, bool marcada) override {
    enfileirar([this, entrada, marcada] {
      auto it = itens_.find(entrada);
      if (it == itens_.end() || it->second.tipo != Tipo::caixa) return;
      CheckMenuItem(it->second.menu, posicao(it->second.menu, entrada),
                    MF_BYPOSITION | (marcada ? MF_CHECKED : MF_UNCHECKED));
    });
  }

  std::optional<Entrada> EsperarClique(std::span<const Entrada> entradas) override {
    return cliques_.Esperar(entradas);
  }

  void Sair() override {
    if (!cliques_.Encerrar()) return;  // only the first request counts
    saindo_.store(true);
    enfileirar(
        [this] {
          terminar_ = true;
          EndMenu();  // an open menu's own loop would hold the end up
        },
        true);
  }

 private:
  enum class Tipo { item, caixa, subitem, separador };
  struct Item {
    Tipo tipo = Tipo::item;
    HMENU menu = nullptr;     // the menu that holds the entry
    HMENU submenu = nullptr;  // its own sub-menu, once it has sub-entries
    HBITMAP bitmap = nullptr;
  };

  Entrada adicionar(Tipo tipo, Entrada pai, std::string_view titulo, bool marcada) {
    const Entrada id = proximo_.fetch_add(1);
    enfileirar([this, id, tipo, pai, t = tituloDeMenu(titulo), marcada]() mutable {
      criar(id, tipo, pai, t, marcada);
    });
    return id;
  }

  void criar(Entrada id, Tipo tipo, Entrada pai, std::wstring& titulo, bool marcada);
  static UINT posicao(HMENU menu, Entrada entrada);

  // Shell_NotifyIconW with the icon's current state; `acao` NIM_ADD,
  // NIM_MODIFY or NIM_DELETE.
  bool notificar(DWORD acao, UINT campos = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  bool adicionarIcone();
  void removerIcone();
  void mostrarMenu(POINT ponto);
  // The end of the tray, on the loop's thread: the icon goes, then the
  // on-exit action runs, once, whichever road got here first.
  void encerrar();

  void enfileirar(std::function<void()> comando, bool mesmoSaindo = false);
  void drenar();
  static LRESULT CALLBACK procedimento(HWND janela, UINT msg, WPARAM w, LPARAM l);
  LRESULT tratar(UINT msg, WPARAM w, LPARAM l);

  HWND janela_ = nullptr;
  HMENU menu_ = nullptr;
  UINT msgBarraCriada_ = 0;
  // Loop thread only.
  std::map<Entrada, Item> itens_;
  HICON icone_ = nullptr;
  bool iconeCompartilhado_ = false;  // loaded shared (LR_SHARED): never destroyed
  std::wstring dica_;
  bool naArea_ = false;
  bool terminar_ = false;
  bool saidaFeita_ = false;
  std::function<void()> aoSair_;

  std::atomic<Entrada> proximo_{1};
  Cliques cliques_;
  std::atomic<bool> saindo_{false};

  std::mutex mutex_;  // guards comandos_, avisado_, encerrada_
  std::deque<std::function<void()>> comandos_;
  bool avisado_ = false;
  bool encerrada_ = false;
};

void CamadaWindows::enfileirar(std::function<void()> comando, bool mesmoSaindo) {
  std::lock_guard trava(mutex_);
  if (encerrada_ || (saindo_.load() && !mesmoSaindo)) return;
  comandos_.push_back(std::move(comando));
  // One wake-up message for however many commands; a post that fails (a
  // full queue) is tried again with the next command.
  if (!avisado_) avisado_ = PostMessageW(janela_, kMsgComandos, 0, 0) != 0;
}

void CamadaWindows::drenar() {
  for (;;) {
    std::function<void()> c;
    {
      std::lock_guard trava(mutex_);
      if (comandos_.empty() || encerrada_) {
        avisado_ = false;
        return;
      }
      c = std::move(comandos_.front());
      comandos_.pop_front();
    }
    c();
  }
}

UINT CamadaWindows::posicao(HMENU menu, Entrada entrada) {
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_ID;
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mii) &&
        mii.wID == static_cast<UINT>(entrada)) {
      return static_cast<UINT>(i);
    }
  }
  return static_cast<UINT>(-1);
}

void CamadaWindows::criar(Entrada id, Tipo tipo, Entrada pai, std::wstring& titulo, bool marcada) {
  HMENU destino = menu_;
  if (tipo == Tipo::subitem) {
    auto it = itens_.find(pai);
    if (it == itens_.end()) return;
    if (!it->second.submenu) {
      HMENU sub = novoMenu();
      MENUITEMINFOW mii{};
      mii.cbSize = sizeof mii;
      mii.fMask = MIIM_SUBMENU;
      mii.hSubMenu = sub;
      if (!sub || !SetMenuItemInfoW(it->second.menu, posicao(it->second.menu, pai), TRUE, &mii)) {
        if (sub) DestroyMenu(sub);
        return;
      }
      it->second.submenu = sub;
    }
    destino = it->second.submenu;
  }
  MENUITEMINFOW mii{};
  mii.cbSize = sizeof mii;
  mii.wID = static_cast<UINT>(id);
  if (tipo == Tipo::separador) {
    mii.fMask = MIIM_FTYPE | MIIM_ID;
    mii.fType = MFT_SEPARATOR;
  } else {
    mii.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;
    mii.fType = MFT_STRING;
    mii.dwTypeData = titulo.data();
    mii.fState = tipo == Tipo::caixa && marcada ? MFS_CHECKED : MFS_UNCHECKED;
  }
  if (!InsertMenuItemW(destino, static_cast<UINT>(GetMenuItemCount(destino)), TRUE, &mii)) return;
  itens_[id] = Item{tipo, destino, nullptr, nullptr};
}

bool CamadaWindows::notificar(DWORD acao, UINT campos) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = janela_;
  nid.uID = kIdIcone;
  nid.uFlags = campos;
  nid.uCallbackMessage = kMsgIcone;
  nid.hIcon = icone_;
  const std::size_t n = std::min(dica_.size(), std::size(nid.szTip) - 1);
  std::copy_n(dica_.data(), n, nid.szTip);
  nid.szTip[n] = L'\0';
  if (!Shell_NotifyIconW(acao, &nid)) return false;
  if (acao == NIM_ADD) {
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
  }
  return true;
}

bool CamadaWindows::adicionarIcone() {
  // After Explorer restarts the icon is gone; a taskbar re-created for
  // another reason (a DPI or theme change) may still hold it.
  naArea_ = notificar(NIM_ADD) || notificar(NIM_MODIFY);
  return naArea_;
}

void CamadaWindows::removerIcone() {
  if (naArea_) notificar(NIM_DELETE, 0);
  naArea_ = false;
}

void CamadaWindows::mostrarMenu(POINT ponto) {
  if (saindo_.load() || !menu_) return;
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(janela_);
  UINT flags = TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
  flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu_, flags, ponto.x, ponto.y, janela_, nullptr);
  // The switch back out of the foreground happens only on a next message.
  PostMessageW(janela_, WM_NULL, 0, 0);
}

void CamadaWindows::encerrar() {
  removerIcone();
  saindo_.store(true);
  cliques_.Encerrar();
  {
    std::lock_guard trava(mutex_);
    encerrada_ = true;
    comandos_.clear();
  }
  terminar_ = true;
  if (saidaFeita_) return;
  saidaFeita_ = true;
  if (aoSair_) aoSair_();
}

LRESULT CALLBACK CamadaWindows::procedimento(HWND janela, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* criacao = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(janela, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(criacao->lpCreateParams));
  }
  auto* self = reinterpret_cast<CamadaWindows*>(GetWindowLongPtrW(janela, GWLP_USERDATA));
  if (!self || !self->janela_) return DefWindowProcW(janela, msg, w, l);
  return self->tratar(msg, w, l);
}

LRESULT CamadaWindows::tratar(UINT msg, WPARAM w, LPARAM l) {
  if (msg == msgBarraCriada_ && msgBarraCriada_ != 0) {
    if (!terminar_) adicionarIcone();
    return 0;
  }
  switch (msg) {
    case kMsgComandos:
      drenar();
      return 0;
    case kMsgIcone:
      switch (LOWORD(l)) {
        case WM_CONTEXTMENU:  // right click, or the menu key
        case NIN_SELECT:      // left click
        case NIN_KEYSELECT:   // Enter or Space on the focused icon
          mostrarMenu(POINT{GET_X_LPARAM(w), GET_Y_LPARAM(w)});
          break;
        default:
          break;
      }
      return 0;
    case WM_COMMAND:
      if (HIWORD(w) == 0) (void)cliques_.Entregar(static_cast<Entrada>(LOWORD(w)));
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the agent never holds the session up
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns: the on-exit
      // action (the service stopped, "agente encerrado" written, the log
      // closed) runs here. A cancelled end (w false) changes nothing.
      if (w) {
        EndMenu();
        encerrar();
      }
      return 0;
    case WM_CLOSE:
      // "taskkill" without /F: a stop request. The window stays until the
      // loop ends.
      Sair();
      return 0;
    default:
      return DefWindowProcW(janela_, msg, w, l);
  }
}

Status CamadaWindows::Abrir() {
  const HINSTANCE instancia = GetModuleHandleW(nullptr);
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof classe;
  classe.lpfnWndProc = &CamadaWindows::procedimento;
  classe.hInstance = instancia;
  classe.lpszClassName = windows::kClasseJanela.data();
  if (!RegisterClassExW(&classe) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Falha(win32::UltimoErro("registrar a classe da janela da bandeja"));
  }
  msgBarraCriada_ = RegisterWindowMessageW(L"TaskbarCreated");
  // janela_ is set only once the window exists, so the procedure leaves
  // the creation messages to DefWindowProcW.
  HWND janela = CreateWindowExW(0, windows::kClasseJanela.data(), L"Zunaro Ponto Agente",
                                WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instancia, this);
  if (!janela) return Falha(win32::UltimoErro("criar a janela da bandeja"));
  janela_ = janela;
  // An agent started elevated would otherwise never hear Explorer's
  // broadcast (User Interface Privilege Isolation).
  ChangeWindowMessageFilterEx(janela_, msgBarraCriada_, MSGFLT_ALLOW, nullptr);
  menu_ = novoMenu();
  if (!menu_) {
    auto erro = win32::UltimoErro("criar o menu da bandeja");
    DestroyWindow(janela_);
    janela_ = nullptr;
    return Falha(std::move(erro));
  }

  // Until the shell sets its own: the executable's icon, or the system's
  // when the executable has none (a test program).
  const int lado = ladoPequeno();
  icone_ = static_cast<HICON>(
      LoadImageW(instancia, MAKEINTRESOURCEW(kRecursoIcone), IMAGE_ICON, lado, lado, LR_SHARED));
  if (!icone_) icone_ = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  iconeCompartilhado_ = true;

  // Explorer starts the Run key's programs once its taskbar exists, but the
  // notification area may still be getting ready: a few tries. With no
  // taskbar at all (a kiosk's own shell) there is nothing to wait for, and
  // the agent goes on without an icon at once.
  for (int tentativa = 0; !adicionarIcone(); ++tentativa) {
    if (tentativa == 9 || !FindWindowW(L"Shell_TrayWnd", nullptr)) {
      DestroyWindow(janela_);
      janela_ = nullptr;
      return Falha(std::string("a área de notificação não aceitou o ícone"));
    }
    Sleep(1000);
  }
  return {};
}

void CamadaWindows::Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) {
  aoSair_ = std::move(aoSair);

  // The on-ready action starts once the loop runs, so the icon exists. Its
  // thread is detached: the action may still sit in the start hook or in the
  // modal start-failure box when the loop ends, and the shell stops a service
  // that the hook hands over late itself (tray.cpp); the process end takes it.
  auto pronta = std::make_shared<std::function<void()>>(std::move(aoFicarPronta));
  enfileirar([pronta] { std::thread(std::move(*pronta)).detach(); });

  // The headless road's stop requests (the console's events, WM_CLOSE to
  // its hidden window) end the tray like "Sair".
  HANDLE pedido = static_cast<HANDLE>(encerramento::EventoDePedido());
  while (!terminar_) {
    const DWORD n = pedido ? 1 : 0;
    const DWORD r = MsgWaitForMultipleObjectsEx(n, n ? &pedido : nullptr, INFINITE, QS_ALLINPUT,
                                                MWMO_INPUTAVAILABLE);
    if (n && r == WAIT_OBJECT_0) {
      pedido = nullptr;  // stays signalled: one look is enough
      Sair();
    }
    MSG m;
    while (!terminar_ && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        terminar_ = true;
        break;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  encerrar();
  // Gone with its window: nothing here answers the session's messages any
  // more, and a window that nobody serves would hold them up.
  DestroyWindow(janela_);
}

}  // namespace

Resultado<Camada*> CamadaDoSistema(std::function<void()>, std::function<void()>) {
  // Lives for the whole process: tasks of the shell may still touch it while
  // the process ends.
  auto* camada = new CamadaWindows();
  if (auto aberta = camada->Abrir(); !aberta) {
    delete camada;
    return Falha(aberta.error());
  }
  return camada;
}

}  // namespace zunaro::tray
