// Windows' stop requests, delivered to a real process (the helper
// ajudante.exe) the way Windows delivers them: the end of the session to a
// hidden top-level window, WM_CLOSE as "taskkill" without /F sends it, and a
// console's control events.
#include "encerramento/windows/pedidos.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encerramento/encerramento.hpp"

namespace zunaro::encerramento {
namespace {

using namespace std::chrono_literals;

std::wstring pastaDoTeste() {
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  std::wstring caminho(buf, n);
  return caminho.substr(0, caminho.find_last_of(L"\\/") + 1);
}

// The helper, with its standard output read line by line.
class Ajudante {
 public:
  explicit Ajudante(const std::wstring& argumentos = L"", DWORD opcoes = 0) {
    SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
    HANDLE saidaFilho = nullptr;
    if (!CreatePipe(&saida_, &saidaFilho, &herdavel, 0)) return;
    SetHandleInformation(saida_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = saidaFilho;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring linha = L"\"" + pastaDoTeste() + L"encerramento_ajudante.exe\" " + argumentos;
    if (!CreateProcessW(nullptr, linha.data(), nullptr, nullptr, TRUE, opcoes, nullptr, nullptr,
                        &si, &info_)) {
      info_ = {};
    }
    CloseHandle(saidaFilho);
  }
  ~Ajudante() {
    if (info_.hProcess != nullptr) {
      TerminateProcess(info_.hProcess, 137);
      WaitForSingleObject(info_.hProcess, INFINITE);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    if (saida_ != nullptr) CloseHandle(saida_);
  }
  Ajudante(const Ajudante&) = delete;
  Ajudante& operator=(const Ajudante&) = delete;

  bool Iniciou() const { return info_.hProcess != nullptr; }
  DWORD Pid() const { return info_.dwProcessId; }

  // The next line, waiting up to `limite`.
  std::optional<std::string> Linha(std::chrono::milliseconds limite = 60s) {
    const auto prazo = std::chrono::steady_clock::now() + limite;
    for (;;) {
      const auto fim = pendente_.find('\n');
      if (fim != std::string::npos) {
        std::string linha = pendente_.substr(0, fim);
        pendente_.erase(0, fim + 1);
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        return linha;
      }
      if (std::chrono::steady_clock::now() >= prazo) return std::nullopt;
      DWORD disponivel = 0;
      if (!PeekNamedPipe(saida_, nullptr, 0, nullptr, &disponivel, nullptr)) return std::nullopt;
      if (disponivel == 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      char buf[256];
      DWORD lidos = 0;
      if (!ReadFile(saida_, buf, sizeof buf, &lidos, nullptr)) return std::nullopt;
      pendente_.append(buf, lidos);
    }
  }

  // Exit status, waiting up to `limite`.
  std::optional<DWORD> Fim(std::chrono::milliseconds limite = 60s) {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limite.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(info_.hProcess, &status);
    return status;
  }

  // The helper's hidden window.
  HWND Janela() const {
    struct Busca {
      DWORD pid;
      HWND achada;
    } busca{info_.dwProcessId, nullptr};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          auto* b = reinterpret_cast<Busca*>(l);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          wchar_t classe[128] = {};
          GetClassNameW(h, classe, 128);
          if (pid == b->pid && kClasseJanela == classe) {
            b->achada = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&busca));
    return busca.achada;
  }

 private:
  PROCESS_INFORMATION info_{};
  HANDLE saida_ = nullptr;
  std::string pendente_;
};

TEST(EncerramentoWindows, JanelaOcultaDeNivelSuperiorNaoDeMensagens) {
  Ajudante a;
  ASSERT_TRUE(a.Iniciou());
  ASSERT_EQ(a.Linha(), "pronto");
  const HWND janela = a.Janela();
  ASSERT_NE(janela, nullptr) << "a janela existe quando BloquearSinais volta";
  EXPECT_EQ(GetAncestor(janela, GA_PARENT), GetDesktopWindow())
      << "de nível superior: uma janela só de mensagens não ouve o fim da sessão";
  EXPECT_FALSE(IsWindowVisible(janela));
}

TEST(EncerramentoWindows, FimDaSessaoParaPeloMesmoCaminhoQueSIGTERM) {
  Ajudante a;
  ASSERT_TRUE(a.Iniciou());
  ASSERT_EQ(a.Linha(), "pronto");
  const HWND janela = a.Janela();
  ASSERT_NE(janela, nullptr);
  DWORD_PTR resposta = 0;
  ASSERT_TRUE(SendMessageTimeoutW(janela, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 10000, &resposta));
  EXPECT_EQ(resposta, static_cast<DWORD_PTR>(TRUE)) << "o agente não segura o fim da sessão";
  // The handler holds WM_ENDSESSION until the process ends: posted, not
  // sent, or the test would wait with it.
  ASSERT_TRUE(PostMessageW(janela, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
  EXPECT_EQ(a.Linha(), std::to_string(SIGTERM));
  EXPECT_EQ(a.Linha(), "parado");
  EXPECT_EQ(a.Fim(), 0u);
}

TEST(EncerramentoWindows, FimDeSessaoCanceladoNaoPara) {
  Ajudante a;
  ASSERT_TRUE(a.Iniciou());
  ASSERT_EQ(a.Linha(), "pronto");
  const HWND janela = a.Janela();
  ASSERT_NE(janela, nullptr);
  DWORD_PTR resposta = 0;
  ASSERT_TRUE(
      SendMessageTimeoutW(janela, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 10000, &resposta));
  EXPECT_EQ(a.Linha(500ms), std::nullopt) << "another window refused: the session goes on";
  ASSERT_TRUE(PostMessageW(janela, WM_CLOSE, 0, 0));
  EXPECT_EQ(a.Linha(), std::to_string(SIGTERM));
  EXPECT_EQ(a.Linha(), "parado");
  EXPECT_EQ(a.Fim(), 0u);
}

// "taskkill /PID n" (without /F) posts WM_CLOSE to the process's top-level
// windows.
TEST(EncerramentoWindows, WmCloseComoOTaskkill) {
  Ajudante a;
  ASSERT_TRUE(a.Iniciou());
  ASSERT_EQ(a.Linha(), "pronto");
  const HWND janela = a.Janela();
  ASSERT_NE(janela, nullptr);
  ASSERT_TRUE(PostMessageW(janela, WM_CLOSE, 0, 0));
  EXPECT_EQ(a.Linha(), std::to_string(SIGTERM));
  EXPECT_EQ(a.Linha(), "parado");
  EXPECT_EQ(a.Fim(), 0u);
}

// Wine ends a session with "wineboot -e": WM_QUERYENDSESSION and
// WM_ENDSESSION to every top-level window, as Windows does at logoff.
TEST(EncerramentoWindows, FimDaSessaoDeVerdadeNoWine) {
  wchar_t sistema[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sistema, MAX_PATH);
  const std::wstring wineboot = std::wstring(sistema, n) + L"\\wineboot.exe";
  if (GetFileAttributesW(wineboot.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "sem wineboot: no Windows de verdade, encerre a sessão (ver docs)";
  }
  Ajudante a;
  ASSERT_TRUE(a.Iniciou());
  ASSERT_EQ(a.Linha(), "pronto");
  ASSERT_NE(a.Janela(), nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring linha = L"\"" + wineboot + L"\" -e";
  ASSERT_TRUE(CreateProcessW(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(a.Linha(), std::to_string(SIGTERM));
  EXPECT_EQ(a.Linha(), "parado");
  EXPECT_EQ(a.Fim(), 0u);
}

// Ctrl+C at the agent's console. (Wine does not send Ctrl+Break to a process
// group, nor close a console; those are in docs/verificacao-windows.md.)
TEST(EncerramentoWindows, CtrlCNoConsole) {
  // A console of its own, so the event reaches nobody else.
  Ajudante a(L"--console c", CREATE_NEW_CONSOLE);
  ASSERT_TRUE(a.Iniciou());
  ASSERT_EQ(a.Linha(), "pronto");
  EXPECT_EQ(a.Linha(), std::to_string(SIGINT));
  EXPECT_EQ(a.Linha(), "parado");
  EXPECT_EQ(a.Fim(), 0u);
}

TEST(EncerramentoWindows, EventoDePedidoSoDepoisDeBloquear) {
  BloquearSinais();
  BloquearSinais();  // a second call changes nothing
  HANDLE evento = EventoDePedido();
  ASSERT_NE(evento, nullptr);
  EXPECT_EQ(WaitForSingleObject(evento, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace zunaro::encerramento
