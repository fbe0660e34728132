// Message boxes on Windows, real ones: each is a dialog window of the thread
// that shows it, which the test finds, reads and closes as a user would (Wine's
// null graphics driver makes real windows that nobody sees).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "winui/winui.hpp"

namespace zunaro::winui {
namespace {

using namespace std::chrono_literals;

// What a box shows, read from its window.
struct Caixa {
  HWND janela = nullptr;
  std::wstring titulo;
  std::wstring texto;       // every text label, joined
  std::vector<int> botoes;  // ids of the visible buttons
  HICON icone = nullptr;    // of the icon label
  HWND dono = nullptr;
};

std::wstring textoDaJanela(HWND h) {
  wchar_t buf[2048];
  const int n = GetWindowTextW(h, buf, 2048);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring classe(HWND h) {
  wchar_t buf[64];
  const int n = GetClassNameW(h, buf, 64);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

Caixa ler(HWND dialogo) {
  Caixa c;
  c.janela = dialogo;
  c.titulo = textoDaJanela(dialogo);
  c.dono = GetWindow(dialogo, GW_OWNER);
  for (HWND f = GetWindow(dialogo, GW_CHILD); f != nullptr; f = GetWindow(f, GW_HWNDNEXT)) {
    const std::wstring k = classe(f);
    const LONG_PTR estilo = GetWindowLongPtrW(f, GWL_STYLE);
    if (_wcsicmp(k.c_str(), L"Static") == 0) {
      if ((estilo & SS_TYPEMASK) == SS_ICON) {
        c.icone = reinterpret_cast<HICON>(SendMessageW(f, STM_GETICON, 0, 0));
      } else {
        c.texto += textoDaJanela(f);
      }
    } else if (_wcsicmp(k.c_str(), L"Button") == 0 && IsWindowVisible(f)) {
      c.botoes.push_back(GetDlgCtrlID(f));
    }
  }
  return c;
}

// The dialog that thread `tid` shows, waiting up to 30 s for it. Only once
// visible: the box is shown after its icon and text are set, and a box
// found while it was still being built had no icon yet.
HWND esperarCaixa(DWORD tid) {
  for (auto fim = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < fim;
       std::this_thread::sleep_for(20ms)) {
    HWND achada = nullptr;
    EnumThreadWindows(
        tid,
        [](HWND h, LPARAM l) -> BOOL {
          if (classe(h) != L"#32770" || !IsWindowVisible(h)) return TRUE;
          *reinterpret_cast<HWND*>(l) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&achada));
    if (achada != nullptr) return achada;
  }
  return nullptr;
}

// MostrarMensagem on a thread of its own; `fechada` is ready once it returned.
struct Mostrando {
  Mostrando(std::string titulo, std::string texto) {
    std::promise<DWORD> id;
    tid = id.get_future();
    pronta = fechada.get_future();
    thread = std::thread(
        [this, titulo = std::move(titulo), texto = std::move(texto), id = std::move(id)]() mutable {
          id.set_value(GetCurrentThreadId());
          MostrarMensagem(titulo, texto);
          fechada.set_value();
        });
  }
  ~Mostrando() {
    if (thread.joinable()) thread.join();
  }
  bool Retornou(std::chrono::milliseconds limite) {
    return pronta.wait_for(limite) == std::future_status::ready;
  }

  std::future<DWORD> tid;
  std::promise<void> fechada;
  std::future<void> pronta;
  std::thread thread;
};

void clicarOk(HWND caixa) {
  PostMessageW(caixa, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(MensagemWindows, DuasCaixasAoMesmoTempoSemDonoComOkEIconeDeInformacao) {
  Mostrando primeira(std::string(kTitulo), "Não foi possível iniciar o serviço local:\nporta");
  Mostrando segunda(std::string(kTitulo), "Zunaro Ponto Agente v1.0.0");
  const HWND h1 = esperarCaixa(primeira.tid.get());
  const HWND h2 = esperarCaixa(segunda.tid.get());
  ASSERT_NE(h1, nullptr);
  ASSERT_NE(h2, nullptr);

  struct Caso {
    HWND janela;
    const wchar_t* texto;
  };
  for (const Caso& caso : {Caso{h1, L"Não foi possível iniciar o serviço local:\nporta"},
                           Caso{h2, L"Zunaro Ponto Agente v1.0.0"}}) {
    const Caixa c = ler(caso.janela);
    EXPECT_EQ(c.titulo, L"Zunaro Ponto Agente");
    EXPECT_NE(c.texto.find(caso.texto), std::wstring::npos);
    EXPECT_EQ(c.botoes, std::vector<int>{IDOK});
    // An icon is shown; which handle Wine gives the information icon varies
    // with the order icons were loaded in, so its look is a real-Windows check.
    EXPECT_NE(c.icone, nullptr);
    EXPECT_EQ(c.dono, nullptr);
  }

  // Each blocks only its own thread: the second closes while the first
  // stays open.
  clicarOk(h2);
  EXPECT_TRUE(segunda.Retornou(30s));
  EXPECT_FALSE(primeira.Retornou(200ms));
  EXPECT_TRUE(IsWindow(h1));
  clicarOk(h1);
  EXPECT_TRUE(primeira.Retornou(30s));
}

TEST(MensagemWindows, TextoOuTituloComNulNaoChegaAJanela) {
  using namespace std::string_literals;
  struct Caso {
    const char* nome;
    std::string titulo, texto;
    bool tituloProprio;
    const wchar_t* textoVisto;
  };
  for (const Caso& caso : {
           Caso{"texto", std::string(kTitulo), "antes\0depois"s, true, L""},
           Caso{"titulo", "Zunaro\0Ponto"s, "texto inteiro", false, L"texto inteiro"},
       }) {
    SCOPED_TRACE(caso.nome);
    Mostrando m(caso.titulo, caso.texto);
    const HWND h = esperarCaixa(m.tid.get());
    ASSERT_NE(h, nullptr);
    const Caixa c = ler(h);
    EXPECT_EQ(c.texto, caso.textoVisto);
    if (caso.tituloProprio) {
      EXPECT_EQ(c.titulo, L"Zunaro Ponto Agente");
    } else {
      // The system's default caption, never a part of ours.
      EXPECT_EQ(c.titulo.find(L"Zunaro"), std::wstring::npos) << c.titulo.size();
    }
    clicarOk(h);
    EXPECT_TRUE(m.Retornou(30s));
  }
}

// Standard error of this process, swapped for a pipe while it lives.
class ErroCapturado {
 public:
  ErroCapturado() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    CreatePipe(&leitura_, &escrita_, &sa, 0);
    antes_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, escrita_);
  }
  ~ErroCapturado() {
    SetStdHandle(STD_ERROR_HANDLE, antes_);
    if (escrita_ != nullptr) CloseHandle(escrita_);
    if (leitura_ != nullptr) CloseHandle(leitura_);
  }
  ErroCapturado(const ErroCapturado&) = delete;
  ErroCapturado& operator=(const ErroCapturado&) = delete;

  std::string Ler() {
    SetStdHandle(STD_ERROR_HANDLE, antes_);
    CloseHandle(escrita_);
    escrita_ = nullptr;
    std::string r;
    char buf[512];
    DWORD n = 0;
    while (ReadFile(leitura_, buf, sizeof buf, &n, nullptr) && n > 0) r.append(buf, n);
    return r;
  }

 private:
  HANDLE leitura_ = nullptr;
  HANDLE escrita_ = nullptr;
  HANDLE antes_ = nullptr;
};

// A process in a window station that no screen shows (a service's, or one
// made for it) would wait for ever on a box nobody can close: the text goes
// to standard error, as on a Linux machine without a display.
TEST(MensagemWindows, EstacaoInvisivelEscreveNoErroPadrao) {
  HWINSTA visivel = GetProcessWindowStation();
  HWINSTA invisivel = CreateWindowStationW(L"ZunaroTesteInvisivel", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(invisivel, nullptr);
  ASSERT_TRUE(SetProcessWindowStation(invisivel));
  std::string escrito;
  {
    ErroCapturado erro;
    MostrarMensagem(kTitulo, "O Zunaro Ponto Agente já está em execução");
    MostrarMensagem(kTitulo, std::string("com\0nul", 7));
    escrito = erro.Ler();
  }
  SetProcessWindowStation(visivel);
  CloseWindowStation(invisivel);
  EXPECT_EQ(escrito,
            "Zunaro Ponto Agente: O Zunaro Ponto Agente já está em execução\n"
            "Zunaro Ponto Agente: \n");
}

}  // namespace
}  // namespace zunaro::winui
