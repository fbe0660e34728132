/*
 * Starts the helper executable with anonymous pipes as its stdin and stdout, passing the mutex
 * name as its argument, and reads whether the guard let it go on. The constructor keeps our pipe
 * ends in Processo; Resposta polls one of them, and Matar ends the process before closing the
 * other. Sessao only makes up a name, so it has nothing to remove.
 */
#include "singleinstance/agente.hpp"

#include <windows.h>

#include <chrono>
#include <random>
#include <thread>

#include "erro/windows/win32.hpp"
#include "singleinstance/windows/singleinstance.hpp"

namespace zunaro::singleinstance::teste {

namespace {

// The helper is built beside the test program.
std::wstring ajudante() {
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  std::wstring caminho(buf, n);
  // The + 1 keeps the separator; if none is found, npos + 1 wraps to 0 and the bare file name
  // remains.
  return caminho.substr(0, caminho.find_last_of(L"\\/") + 1) + L"singleinstance_ajudante.exe";
}

}  // namespace

struct Agente::Processo {
  PROCESS_INFORMATION info{};
  HANDLE saida = nullptr;    // the child's stdout, our end
  HANDLE entrada = nullptr;  // the child's stdin, our end: closing it ends the child
};

Agente::Agente(const std::string& sessao) : p_(std::make_unique<Processo>()) {
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE saidaFilho = nullptr, entradaFilho = nullptr;
  if (!CreatePipe(&p_->saida, &saidaFilho, &herdavel, 0) ||
      !CreatePipe(&entradaFilho, &p_->entrada, &herdavel, 0)) {
    return;
  }
  // Both ends of each pipe were created inheritable. If the child inherited our end of its stdin,
  // it would hold that pipe open itself and not see us close it.
  SetHandleInformation(p_->saida, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(p_->entrada, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = entradaFilho;
  si.hStdOutput = saidaFilho;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring linha = L"\"" + ajudante() + L"\"";
  if (!sessao.empty()) linha += L" \"" + win32::Largo(sessao) + L"\"";
  if (!CreateProcessW(nullptr, linha.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &p_->info)) {
    p_->info = {};
  }
  CloseHandle(saidaFilho);
  CloseHandle(entradaFilho);
}

Agente::~Agente() {
  Matar();
  if (p_->saida != nullptr) CloseHandle(p_->saida);
}

std::optional<bool> Agente::Resposta() {
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < prazo) {
    DWORD disponivel = 0;
    // ReadFile on an empty pipe would block past the deadline, so look first. This fails once the
    // child's end is gone.
    if (!PeekNamedPipe(p_->saida, nullptr, 0, nullptr, &disponivel, nullptr)) return std::nullopt;
    if (disponivel > 0) {
      char c = 0;
      DWORD lidos = 0;
      if (!ReadFile(p_->saida, &c, 1, &lidos, nullptr) || lidos != 1) return std::nullopt;
      return c == '1';
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void Agente::Matar() {
  if (p_->info.hProcess != nullptr) {
    TerminateProcess(p_->info.hProcess, 137);
    // TerminateProcess returns before the process is gone. Without this wait, the next agent could
    // still find the dead one's mutex and be refused.
    WaitForSingleObject(p_->info.hProcess, INFINITE);
    CloseHandle(p_->info.hProcess);
    CloseHandle(p_->info.hThread);
    p_->info = {};
  }
  if (p_->entrada != nullptr) {
    CloseHandle(p_->entrada);
    p_->entrada = nullptr;
  }
}

Sessao::Sessao() {
  nome_ = "Local\\ZunaroPontoAgente.Teste." + std::to_string(std::random_device{}()) + "." +
          std::to_string(GetCurrentProcessId());
}

Sessao::~Sessao() = default;

bool Sessao::GarantirAqui() const {
  return Garantir(nome_);
}

}  // namespace zunaro::singleinstance::teste
