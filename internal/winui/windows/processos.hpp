#pragma once
// Starting processes on Windows (the platform code of this package only):
// the programs of Windows itself named by their full path in the system's own
// folders, and CreateProcessW behind a seam that tests replace to see exactly
// which program and which command line would start.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::winui {

// A started process; owns its handle.
class Processo {
 public:
  Processo() = default;
  Processo(HANDLE handle, DWORD id) : handle_(handle), id_(id) {}
  ~Processo() { fechar(); }
  Processo(Processo&& outro) noexcept : handle_(outro.handle_), id_(outro.id_) {
    outro.handle_ = nullptr;
  }
  Processo& operator=(Processo&& outro) noexcept {
    if (this != &outro) {
      fechar();
      handle_ = outro.handle_;
      id_ = outro.id_;
      outro.handle_ = nullptr;
    }
    return *this;
  }
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  HANDLE Handle() const { return handle_; }
  DWORD Id() const { return id_; }

 private:
  void fechar() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

struct PedidoProcesso {
  std::wstring programa;  // full path of the executable
  std::wstring linha;     // the whole command line, the program first
  std::wstring pasta;     // working folder of the new process
  // A job the process joins before its first instruction runs, or null.
  HANDLE trabalho = nullptr;
};

using CriadorProcessos = std::function<Resultado<Processo>(const PedidoProcesso&)>;

// CreateProcessW itself: nothing inherited, the program never looked up.
Resultado<Processo> CriarProcessoDoSistema(const PedidoProcesso& pedido);
// Through the seam: CriarProcessoDoSistema unless a test replaced it.
Resultado<Processo> CriarProcesso(const PedidoProcesso& pedido);
// Replaces the creator (tests); an empty function restores the system's.
void DefinirCriadorProcessos(CriadorProcessos criador);

// The full path of one of the Windows programs the agent starts ("rundll32"
// in the system folder, "explorer.exe" in the Windows folder), never from
// the search path or the working folder, where anybody's file could come
// first. Any other name is refused.
Resultado<std::wstring> ProgramaDoSistema(std::string_view nome);

}  // namespace zunaro::winui
