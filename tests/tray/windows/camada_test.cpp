// The Windows tray layer, real: its icon goes into the notification area of
// Wine's Explorer (the null graphics driver makes real windows nobody sees),
// its menu is opened the way the notification area opens it and read from
// the menu window as shown, and clicks and the session's messages reach it
// the way Windows sends them.

#include "tray/windows/bandeja.hpp"

#include <windows.h>

// After windows.h, which they need.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "erro/windows/win32.hpp"
#include "tray/camada.hpp"

namespace zunaro::tray {
namespace {

using namespace std::chrono_literals;

template <class F>
bool esperarQue(F condicao, std::chrono::milliseconds prazo = 20s) {
  const auto fim = std::chrono::steady_clock::now() + prazo;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condicao();
}

// A 16-pixel opaque red square as an .ico file (32-bit bitmap entry).
std::vector<unsigned char> icoVermelho() {
  const int l = 16;
  std::vector<unsigned char> dib(40 + l * l * 4 + l * 4, 0);
  auto p32 = [&](std::size_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[pos + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  p32(0, 40);
  p32(4, l);
  p32(8, 2 * l);  // colour and mask
  dib[12] = 1;
  dib[14] = 32;
  for (int i = 0; i < l * l; ++i) p32(40 + 4 * i, 0xFFFF0000u);
  std::vector<unsigned char> ico = {0, 0, 1, 0, 1, 0, l, l, 0, 0, 1, 0, 32, 0};
  const auto tamanho = static_cast<std::uint32_t>(dib.size());
  for (int i = 0; i < 4; ++i) ico.push_back(static_cast<unsigned char>(tamanho >> (8 * i)));
  for (int i = 0; i < 4; ++i) ico.push_back(static_cast<unsigned char>(22u >> (8 * i)));
  ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

// The layer run on a thread of the test, as the agent runs it on its main
// thread: made and run there.
class Bandeja {
 public:
  Bandeja() {
    std::promise<Camada*> feita;
    auto f = feita.get_future();
    thread_ = std::thread([this, &feita] {
      laco_ = GetCurrentThreadId();
      auto c = CamadaDoSistema();
      if (!c) {
        erro_ = c.error().Mensagem();
        feita.set_value(nullptr);
        return;
      }
      feita.set_value(*c);
      (*c)->Executar(
          [this] {
            prontaEm_ = GetCurrentThreadId();
            pronta_ = true;
          },
          [this] {
            saidaEm_ = GetCurrentThreadId();
            iconeNaSaida_ = IconeNaArea();
            if (aoSair) aoSair();
            ++saidas_;
          });
    });
    camada_ = f.get();
  }
  ~Bandeja() {
    if (camada_) camada_->Sair();
    Juntar();
  }

  Camada* operator->() const { return camada_; }
  bool Criada() const { return camada_ != nullptr; }
  const std::string& Erro() const { return erro_; }
  DWORD Laco() const { return laco_; }

  HWND Janela() const {
    struct Busca {
      DWORD thread;
      HWND achada;
    } b{laco_, nullptr};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          auto* busca = reinterpret_cast<Busca*>(l);
          wchar_t classe[128] = {};
          GetClassNameW(h, classe, 128);
          if (GetWindowThreadProcessId(h, nullptr) == busca->thread &&
              windows::kClasseJanela == classe) {
            busca->achada = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&b));
    return b.achada;
  }

  // Asks the notification area whether it holds the icon: a change of
  // nothing succeeds only for an icon it has.
  bool IconeNaArea() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = Janela();
    nid.uID = windows::kIdIcone;
    return nid.hWnd && Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  // The menu window the layer's thread shows, once it shows one.
  HWND MenuAberto(std::chrono::milliseconds prazo = 10s) const {
    HWND achado = nullptr;
    esperarQue(
        [&] {
          struct Busca {
            DWORD thread;
            HWND achada;
          } b{laco_, nullptr};
          EnumWindows(
              [](HWND h, LPARAM l) -> BOOL {
                auto* busca = reinterpret_cast<Busca*>(l);
                wchar_t classe[16] = {};
                GetClassNameW(h, classe, 16);
                if (GetWindowThreadProcessId(h, nullptr) == busca->thread &&
                    std::wstring_view(classe) == L"#32768" && IsWindowVisible(h)) {
                  busca->achada = h;
                  return FALSE;
                }
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&b));
          achado = b.achada;
          return achado != nullptr;
        },
        prazo);
    return achado;
  }

  // What the notification area sends on a click (version 4 form).
  void ClicarNoIcone(WORD evento) const {
    PostMessageW(Janela(), windows::kMensagemIcone, MAKEWPARAM(40, 40),
                 MAKELPARAM(evento, windows::kIdIcone));
  }

  bool Pronta() const { return pronta_.load(); }
  DWORD ProntaEm() const { return prontaEm_.load(); }
  DWORD SaidaEm() const { return saidaEm_.load(); }
  int Saidas() const { return saidas_.load(); }
  bool IconeNaSaida() const { return iconeNaSaida_.load(); }
  void Juntar() {
    if (thread_.joinable()) thread_.join();
  }

  std::function<void()> aoSair;

 private:
  std::thread thread_;
  Camada* camada_ = nullptr;
  std::string erro_;
  DWORD laco_ = 0;
  std::atomic<bool> pronta_{false};
  std::atomic<DWORD> prontaEm_{0}, saidaEm_{0};
  std::atomic<int> saidas_{0};
  std::atomic<bool> iconeNaSaida_{true};
};

// One entry as the menu shows it.
struct Visto {
  std::string titulo;  // "-" for a separator
  bool desabilitado = false;
  bool marcado = false;
  bool icone = false;
  std::vector<Visto> sub;
  UINT id = 0;
  bool operator==(const Visto& o) const {
    return titulo == o.titulo && desabilitado == o.desabilitado && marcado == o.marcado &&
           icone == o.icone && sub == o.sub;
  }
};

void PrintTo(const Visto& v, std::ostream* os) {
  *os << "{" << v.titulo << (v.desabilitado ? " desabilitado" : "") << (v.marcado ? " marcado" : "")
      << (v.icone ? " ícone" : "");
  for (const auto& s : v.sub) {
    *os << " ";
    PrintTo(s, os);
  }
  *os << "}";
}

std::vector<Visto> ler(HMENU menu) {
  std::vector<Visto> r;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t texto[256] = {};
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP | MIIM_STRING;
    mii.dwTypeData = texto;
    mii.cch = 256;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mii)) continue;
    Visto v;
    v.id = mii.wID;
    if (mii.fType & MFT_SEPARATOR) {
      v.titulo = "-";
    } else {
      v.titulo = win32::Utf8(texto);
      v.desabilitado = (mii.fState & MFS_DISABLED) != 0;
      v.marcado = (mii.fState & MFS_CHECKED) != 0;
      BITMAP bm{};
      v.icone = mii.hbmpItem != nullptr && GetObjectW(mii.hbmpItem, sizeof bm, &bm) &&
                bm.bmBitsPixel == 32 && bm.bmWidth == GetSystemMetrics(SM_CXSMICON);
      if (mii.hSubMenu) v.sub = ler(mii.hSubMenu);
    }
    r.push_back(std::move(v));
  }
  return r;
}

void fecharMenu(HWND menu) {
  PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  esperarQue([&] { return !IsWindow(menu) || !IsWindowVisible(menu); }, 10s);
}

#define BANDEJA_OU_PULA(b)                                                               \
  ASSERT_TRUE((b).Criada()) << (b).Erro();                                               \
  ASSERT_TRUE(esperarQue([&] { return (b).Pronta(); })) << "a ação de pronta não rodou"; \
  ASSERT_NE((b).Janela(), nullptr)

TEST(BandejaWindows, IconeNaAreaAntesDaAcaoDePronta) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  EXPECT_TRUE(b.IconeNaArea());
  EXPECT_NE(b.ProntaEm(), b.Laco()) << "a ação de pronta roda numa tarefa própria";
  const HWND j = b.Janela();
  EXPECT_EQ(GetAncestor(j, GA_PARENT), GetDesktopWindow())
      << "de nível superior: só estas ouvem TaskbarCreated e o fim da sessão";
  EXPECT_FALSE(IsWindowVisible(j));
}

TEST(BandejaWindows, MenuMontadoComoOModeloPedeEAbertoPorCliqueEsquerdoOuDireito) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  const auto ico = icoVermelho();
  // Built from another thread, as the shell's on-ready action does.
  auto status = b->AdicionarItem("Status: iniciando...", "ajuda");
  b->Desabilitar(status);
  b->DefinirIconeItem(status, ico);
  auto pendentes = b->AdicionarItem("Marcações pendentes: —", "ajuda");
  b->Desabilitar(pendentes);
  b->AdicionarSeparador();
  auto config = b->AdicionarItem("Abrir configurações", "ajuda");
  b->DefinirIconeItem(config, ico);
  auto caixa = b->AdicionarCaixa("Iniciar com o Windows", "ajuda", true);
  auto ajuda = b->AdicionarItem("Ajuda", "ajuda");
  b->DefinirIconeItem(ajuda, ico);
  auto sobre = b->AdicionarSubitem(ajuda, "Sobre", "ajuda");
  b->DefinirIconeItem(sobre, ico);
  b->AdicionarSubitem(ajuda, "Site do Desenvolvedor", "ajuda");
  b->AdicionarSeparador();
  b->AdicionarItem("Sair", "ajuda");
  b->DefinirTitulo(status, "Status: ativo");
  b->DefinirIconeItem(caixa, std::vector<unsigned char>{1, 2, 3});  // not an image: ignored

  const std::vector<Visto> esperado = {
      {"Status: ativo", true, false, true, {}},
      {"Marcações pendentes: —", true, false, false, {}},
      {"-", false, false, false, {}},
      {"Abrir configurações", false, false, true, {}},
      {"Iniciar com o Windows", false, true, false, {}},
      {"Ajuda",
       false,
       false,
       true,
       {{"Sobre", false, false, true, {}}, {"Site do Desenvolvedor", false, false, false, {}}}},
      {"-", false, false, false, {}},
      {"Sair", false, false, false, {}},
  };
  for (WORD evento : {WORD(WM_CONTEXTMENU), WORD(NIN_SELECT)}) {
    SCOPED_TRACE(evento);
    b.ClicarNoIcone(evento);
    HWND aberto = b.MenuAberto();
    ASSERT_NE(aberto, nullptr) << "o menu não abriu";
    auto menu = reinterpret_cast<HMENU>(SendMessageW(aberto, MN_GETHMENU, 0, 0));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ler(menu), esperado);
    EXPECT_EQ(GetForegroundWindow(), b.Janela())
        << "a janela vem para a frente antes do menu, que então fecha com um clique fora";
    fecharMenu(aberto);
  }

  // Changes show in the menu the next time it opens.
  b->Marcar(caixa, false);
  b->DefinirTitulo(pendentes, "Marcações pendentes: 3");
  b.ClicarNoIcone(WM_CONTEXTMENU);
  HWND aberto = b.MenuAberto();
  ASSERT_NE(aberto, nullptr);
  auto visto = ler(reinterpret_cast<HMENU>(SendMessageW(aberto, MN_GETHMENU, 0, 0)));
  ASSERT_EQ(visto.size(), esperado.size());
  EXPECT_EQ(visto[1].titulo, "Marcações pendentes: 3");
  EXPECT_FALSE(visto[4].marcado);
  fecharMenu(aberto);

  // Moving the mouse over the icon opens nothing.
  b.ClicarNoIcone(WM_MOUSEMOVE);
  EXPECT_EQ(b.MenuAberto(300ms), nullptr);
}

TEST(BandejaWindows, CliqueNoMenuChegaSoAQuemEspera) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  auto a = b->AdicionarItem("A", "");
  auto c = b->AdicionarItem("C", "");
  auto sair = b->AdicionarItem("Sair", "");
  // What the menu sends on a click; nobody waits yet: dropped.
  SendMessageW(b.Janela(), WM_COMMAND, MAKEWPARAM(a, 0), 0);
  auto espera = std::async(std::launch::async, [&] {
    const Entrada entradas[] = {a, c};
    return b->EsperarClique(entradas);
  });
  EXPECT_EQ(espera.wait_for(300ms), std::future_status::timeout) << "o clique foi guardado";
  SendMessageW(b.Janela(), WM_COMMAND, MAKEWPARAM(c, 0), 0);
  ASSERT_EQ(espera.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(espera.get(), c);

  // A real choice in the open menu: the last entry, chosen with the keys.
  auto escolha = std::async(std::launch::async, [&] {
    const Entrada entradas[] = {sair};
    return b->EsperarClique(entradas);
  });
  b.ClicarNoIcone(WM_CONTEXTMENU);
  HWND aberto = b.MenuAberto();
  ASSERT_NE(aberto, nullptr);
  PostMessageW(aberto, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(aberto, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_EQ(escolha.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(escolha.get(), sair);

  // After Sair every wait ends empty.
  b->Sair();
  const Entrada entradas[] = {a};
  EXPECT_EQ(b->EsperarClique(entradas), std::nullopt);
}

TEST(BandejaWindows, IconeVoltaQuandoAExplorerRecriaABarra) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  ASSERT_TRUE(b.IconeNaArea());
  // Explorer restarted: its new notification area has none of the old icons.
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = b.Janela();
  nid.uID = windows::kIdIcone;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  ASSERT_FALSE(b.IconeNaArea());
  const UINT recriada = RegisterWindowMessageW(L"TaskbarCreated");
  SendMessageW(b.Janela(), recriada, 0, 0);
  EXPECT_TRUE(b.IconeNaArea());
  // A taskbar re-created while the icon is still there keeps one icon.
  SendMessageW(b.Janela(), recriada, 0, 0);
  EXPECT_TRUE(b.IconeNaArea());
}

TEST(BandejaWindows, ChamadasDeOutrasThreadsChegamNaOrdem) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  // Several threads at once, each with its own entries and a run of titles
  // for them: every entry exists and shows its thread's last title.
  constexpr int kThreads = 6, kItens = 5, kTitulos = 20;
  std::vector<std::vector<Entrada>> ids(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kItens; ++i) {
        ids[t].push_back(b->AdicionarItem("novo", ""));
      }
      for (int n = 0; n < kTitulos; ++n) {
        for (int i = 0; i < kItens; ++i) {
          b->DefinirTitulo(ids[t][i], "t" + std::to_string(t) + "i" + std::to_string(i) + "n" +
                                          std::to_string(n));
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  b.ClicarNoIcone(WM_CONTEXTMENU);
  HWND aberto = b.MenuAberto();
  ASSERT_NE(aberto, nullptr);
  auto visto = ler(reinterpret_cast<HMENU>(SendMessageW(aberto, MN_GETHMENU, 0, 0)));
  fecharMenu(aberto);
  ASSERT_EQ(visto.size(), static_cast<std::size_t>(kThreads * kItens));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kItens; ++i) {
      auto it = std::find_if(visto.begin(), visto.end(),
                             [&](const Visto& v) { return v.id == static_cast<UINT>(ids[t][i]); });
      ASSERT_NE(it, visto.end());
      EXPECT_EQ(it->titulo, "t" + std::to_string(t) + "i" + std::to_string(i) + "n" +
                                std::to_string(kTitulos - 1));
    }
  }
}

TEST(BandejaWindows, FimDaSessaoRodaASaidaUmaVezAntesDeResponder) {
  Bandeja b;
  std::atomic<bool> saidaTerminou{false};
  b.aoSair = [&] {
    std::this_thread::sleep_for(300ms);  // the service's stop takes a while
    saidaTerminou = true;
  };
  BANDEJA_OU_PULA(b);
  const HWND j = b.Janela();
  DWORD_PTR resposta = 0;
  ASSERT_TRUE(SendMessageTimeoutW(j, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                                  &resposta));
  EXPECT_EQ(resposta, static_cast<DWORD_PTR>(TRUE)) << "o agente não segura o fim da sessão";
  // A cancelled end changes nothing.
  ASSERT_TRUE(SendMessageTimeoutW(j, WM_ENDSESSION, FALSE, 0, SMTO_BLOCK, 10000, &resposta));
  EXPECT_EQ(b.Saidas(), 0);
  EXPECT_TRUE(b.IconeNaArea());
  // Windows may end the process as soon as the handler returns: the on-exit
  // action has run by then, on the loop's thread, with the icon gone.
  ASSERT_TRUE(
      SendMessageTimeoutW(j, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &resposta));
  EXPECT_TRUE(saidaTerminou.load());
  EXPECT_EQ(b.Saidas(), 1);
  EXPECT_EQ(b.SaidaEm(), b.Laco());
  EXPECT_FALSE(b.IconeNaSaida());
  // A quit after that (the click loop's "Sair") does not run it again.
  b->Sair();
  b.Juntar();
  EXPECT_EQ(b.Saidas(), 1);
}

TEST(BandejaWindows, SairComOMenuAbertoTiraOIconeAntesDaSaidaEUmaVezSo) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  const HWND j = b.Janela();
  b->AdicionarItem("Sair", "");
  // With the menu open, whose own loop runs until it closes.
  b.ClicarNoIcone(WM_CONTEXTMENU);
  ASSERT_NE(b.MenuAberto(), nullptr);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { b->Sair(); });
  for (auto& t : ts) t.join();
  b.Juntar();
  EXPECT_EQ(b.Saidas(), 1);
  EXPECT_EQ(b.SaidaEm(), b.Laco());
  EXPECT_FALSE(b.IconeNaSaida());
  EXPECT_FALSE(IsWindow(j)) << "uma janela sem laço seguraria o fim da sessão";
}

// "taskkill" without /F posts WM_CLOSE to the process's top-level windows.
TEST(BandejaWindows, WmCloseComoOTaskkillEncerraComoSair) {
  Bandeja b;
  BANDEJA_OU_PULA(b);
  PostMessageW(b.Janela(), WM_CLOSE, 0, 0);
  b.Juntar();
  EXPECT_EQ(b.Saidas(), 1);
}

}  // namespace
}  // namespace zunaro::tray
