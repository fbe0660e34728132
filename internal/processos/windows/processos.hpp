#pragma once
// Starting a process on Windows, the one way the agent does it: the program
// by its full path (the search path never asked), nothing of the agent's
// inherited but the handles named, and, when a job is given, the child in it
// before its first instruction runs, so nothing it starts escapes the job.

#include <windows.h>

#include <string>
#include <utility>

#include "erro/erro.hpp"
#include "erro/windows/alca.hpp"

namespace zunaro::processos {

// A started process; owns its handle.
class Processo {
 public:
  Processo() = default;
  // `noTrabalho`: it joined the job it was started for.
  Processo(win32::Alca handle, DWORD id, bool noTrabalho = false)
      : handle_(std::move(handle)), id_(id), noTrabalho_(noTrabalho) {}
  // Takes `handle`.
  Processo(HANDLE handle, DWORD id) : handle_(handle), id_(id) {}

  HANDLE Handle() const { return handle_.get(); }
  DWORD Id() const { return id_; }
  // False also when it was started for a job but could not join it: it runs
  // all the same, and only ending it through the job would miss it.
  bool NoTrabalho() const { return noTrabalho_; }

 private:
  win32::Alca handle_;
  DWORD id_ = 0;
  bool noTrabalho_ = false;
};

struct Pedido {
  std::wstring programa;  // full path of the executable
  std::wstring linha;     // the whole command line, the program first
  std::wstring pasta;     // working folder of the new process; empty: ours
  // A job the process joins before its first instruction runs, or null.
  HANDLE trabalho = nullptr;
  // The child's standard input, output and error (inheritable handles), and
  // the only handles it inherits, whatever other handles of the agent happen
  // to be inheritable at that moment. All null: it inherits nothing, and
  // gets the standard handles a new process gets by default.
  HANDLE entrada = nullptr;
  HANDLE saida = nullptr;
  HANDLE erros = nullptr;
};

// CreateProcessW. The error is the system's, without the program's name:
// each caller names it as its own texts do. When the child started but
// could not be let run, it is ended, never left suspended.
Resultado<Processo> Criar(const Pedido& pedido);

// A job whose processes all end when its last handle is closed (the agent's
// end included, however it ends). `permitirSaida`: a process in it may start
// others outside it (JOB_OBJECT_LIMIT_BREAKAWAY_OK), as a browser does
// for some of its own.
Resultado<win32::Alca> NovoTrabalho(bool permitirSaida = false);

}  // namespace zunaro::processos
