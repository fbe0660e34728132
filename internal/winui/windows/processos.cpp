// Launches of Windows' own programs (the default browser's handler, the file
// manager) by their full path, without waiting for them. The search path is
// never asked: a file named like the program beside the agent or in the
// working folder would otherwise run with the user's rights.

#include "winui/windows/processos.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "erro/ascii.hpp"
#include "erro/windows/win32.hpp"
#include "winui/linha_comando.hpp"
#include "winui/processos.hpp"

namespace zunaro::winui {

namespace {

struct ProgramaConhecido {
  std::string_view nome;
  std::wstring_view arquivo;
  bool pastaDoWindows;  // in the Windows folder itself, not in System32
  // explorer.exe reads commas on its command line as separators of its own
  // options; a folder name holding one must reach it between quotes.
  bool argumentosEntreAspas;
};

constexpr ProgramaConhecido kProgramas[] = {
    {"rundll32", L"rundll32.exe", false, false},
    {"explorer.exe", L"explorer.exe", true, true},
};

const ProgramaConhecido* conhecido(std::string_view nome) {
  for (const auto& p : kProgramas) {
    if (ascii::IguaisSemCaixa(nome, p.nome)) return &p;
  }
  return nullptr;
}

Resultado<std::wstring> pastaDoSistema(bool doWindows) {
  wchar_t buf[MAX_PATH];
  // GetSystemWindowsDirectoryW: the shared Windows folder, also under a
  // terminal server where GetWindowsDirectoryW may name a private one.
  const UINT n =
      doWindows ? GetSystemWindowsDirectoryW(buf, MAX_PATH) : GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0) return Falha(win32::UltimoErro("localizar pasta do sistema"));
  if (n >= MAX_PATH) return Falha("localizar pasta do sistema: caminho longo demais");
  std::wstring r(buf, n);
  if (!r.empty() && r.back() != L'\\') r.push_back(L'\\');
  return r;
}

std::mutex muCriador;
CriadorProcessos& criadorAtual() {
  // Never destroyed: a launch may run on a thread that outlives main.
  static auto* c = new CriadorProcessos();
  return *c;
}

}  // namespace

Resultado<std::wstring> ProgramaDoSistema(std::string_view nome) {
  const ProgramaConhecido* p = conhecido(nome);
  if (p == nullptr) return Falha("programa desconhecido: " + std::string(nome));
  auto pasta = pastaDoSistema(p->pastaDoWindows);
  if (!pasta) return Falha(pasta.error());
  return *pasta + std::wstring(p->arquivo);
}

Resultado<Processo> CriarProcessoDoSistema(const PedidoProcesso& pedido) {
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> linha(pedido.linha.begin(), pedido.linha.end());
  linha.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Suspended while it joins the job, so that nothing it starts escapes it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE |
                      (pedido.trabalho != nullptr ? CREATE_SUSPENDED : 0);
  if (!CreateProcessW(pedido.programa.c_str(), linha.data(), nullptr, nullptr, FALSE, flags,
                      nullptr, pedido.pasta.empty() ? nullptr : pedido.pasta.c_str(), &si, &pi)) {
    return Falha(win32::UltimoErro("iniciar " + win32::Utf8(pedido.programa)));
  }
  if (pedido.trabalho != nullptr) {
    // Without the job the process still runs; it only outlives the agent.
    (void)AssignProcessToJobObject(pedido.trabalho, pi.hProcess);
    if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
      Erro erro = win32::UltimoErro("iniciar " + win32::Utf8(pedido.programa));
      TerminateProcess(pi.hProcess, 1);  // never left suspended for ever
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return Falha(std::move(erro));
    }
  }
  CloseHandle(pi.hThread);
  return Processo(pi.hProcess, pi.dwProcessId);
}

Resultado<Processo> CriarProcesso(const PedidoProcesso& pedido) {
  CriadorProcessos c;
  {
    std::lock_guard trava(muCriador);
    c = criadorAtual();
  }
  return c ? c(pedido) : CriarProcessoDoSistema(pedido);
}

void DefinirCriadorProcessos(CriadorProcessos criador) {
  std::lock_guard trava(muCriador);
  criadorAtual() = std::move(criador);
}

Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos) {
  auto caminho = ProgramaDoSistema(programa);
  if (!caminho) return Falha(Envolver("iniciar " + programa, caminho.error()));
  const ProgramaConhecido* p = conhecido(programa);
  const std::string linha =
      LinhaDeComando(win32::Utf8(*caminho), argumentos, p->argumentosEntreAspas);
  // Its own folder as the working one: nothing of the agent's (or of a
  // folder about to be removed) is held open by the child.
  const std::wstring pasta = caminho->substr(0, caminho->find_last_of(L'\\') + 1);
  auto processo = CriarProcesso({*caminho, win32::Largo(linha), pasta, nullptr});
  if (!processo) return Falha(processo.error());
  // Not waited for: the handle goes with the Processo.
  return {};
}

}  // namespace zunaro::winui
