#include "processos/windows/processos.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "erro/windows/win32.hpp"

namespace zunaro::processos {

namespace {

// The attribute list that names the inherited handles; deleted with it.
class ListaDeHeranca {
 public:
  ListaDeHeranca() = default;
  ListaDeHeranca(const ListaDeHeranca&) = delete;
  ListaDeHeranca& operator=(const ListaDeHeranca&) = delete;
  ~ListaDeHeranca() {
    if (lista_ != nullptr) DeleteProcThreadAttributeList(lista_);
  }

  // `herdados` must outlive the process's creation: the list points to it.
  Status Preparar(const std::vector<HANDLE>& herdados) {
    SIZE_T tamanho = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanho);
    memoria_.resize(tamanho);
    auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria_.data());
    if (!InitializeProcThreadAttributeList(lista, 1, 0, &tamanho)) {
      return Falha(win32::UltimoErro("preparar a lista de herança"));
    }
    lista_ = lista;
    if (!UpdateProcThreadAttribute(lista_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   const_cast<HANDLE*>(herdados.data()),
                                   herdados.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Falha(win32::UltimoErro("preparar a lista de herança"));
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return lista_; }

 private:
  std::vector<unsigned char> memoria_;
  LPPROC_THREAD_ATTRIBUTE_LIST lista_ = nullptr;
};

}  // namespace

Resultado<Processo> Criar(const Pedido& pedido) {
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> linha(pedido.linha.begin(), pedido.linha.end());
  linha.push_back(L'\0');

  // Each handle once: the list refuses one named twice (the null device as
  // both input and error, say).
  std::vector<HANDLE> herdados;
  for (HANDLE h : {pedido.entrada, pedido.saida, pedido.erros}) {
    if (h != nullptr && std::find(herdados.begin(), herdados.end(), h) == herdados.end()) {
      herdados.push_back(h);
    }
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(STARTUPINFOW);
  ListaDeHeranca lista;
  if (!herdados.empty()) {
    if (auto s = lista.Preparar(herdados); !s) return Falha(s.error());
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = pedido.entrada;
    si.StartupInfo.hStdOutput = pedido.saida;
    si.StartupInfo.hStdError = pedido.erros;
    si.lpAttributeList = lista.get();
  }

  // Suspended while it joins the job, so that nothing it starts escapes it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE |
                      (pedido.trabalho != nullptr ? CREATE_SUSPENDED : 0) |
                      (herdados.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(pedido.programa.c_str(), linha.data(), nullptr, nullptr,
                      herdados.empty() ? FALSE : TRUE, flags, nullptr,
                      pedido.pasta.empty() ? nullptr : pedido.pasta.c_str(), &si.StartupInfo,
                      &pi)) {
    return Falha(win32::UltimoErro());
  }
  win32::Alca processo(pi.hProcess);
  win32::Alca fio(pi.hThread);
  bool noTrabalho = false;
  if (pedido.trabalho != nullptr) {
    // Without the job the process still runs; it only outlives its owner.
    noTrabalho = AssignProcessToJobObject(pedido.trabalho, processo.get()) != FALSE;
    if (ResumeThread(fio.get()) == static_cast<DWORD>(-1)) {
      Erro erro = win32::UltimoErro();
      TerminateProcess(processo.get(), 1);  // never left suspended for ever
      return Falha(std::move(erro));
    }
  }
  return Processo(std::move(processo), pi.dwProcessId, noTrabalho);
}

Resultado<win32::Alca> NovoTrabalho(bool permitirSaida) {
  win32::Alca trabalho(CreateJobObjectW(nullptr, nullptr));
  if (!trabalho) return Falha(win32::UltimoErro("criar o grupo de processos"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
  limites.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (permitirSaida ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
  if (!SetInformationJobObject(trabalho.get(), JobObjectExtendedLimitInformation, &limites,
                               sizeof limites)) {
    return Falha(win32::UltimoErro("limitar o grupo de processos"));
  }
  return trabalho;
}

}  // namespace zunaro::processos
