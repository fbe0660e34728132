#include "leitores/windows/processo.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "arquivo/windows/privado.hpp"
#include "erro/windows/win32.hpp"
#include "leitores/textos.hpp"

namespace zunaro::leitores::processo {

namespace {

namespace fs = std::filesystem;

// One kernel handle, closed once.
class Alca {
 public:
  Alca() = default;
  explicit Alca(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Alca(const Alca&) = delete;
  Alca& operator=(const Alca&) = delete;
  ~Alca() { Fechar(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Fechar() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }
  // Closes what it held and keeps `h` instead.
  void Trocar(HANDLE h) {
    Fechar();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

void acrescentarArgumento(std::wstring& linha, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    linha.append(arg);
    return;
  }
  linha.push_back(L'"');
  for (std::size_t i = 0;; ++i) {
    std::size_t barras = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++barras;
    }
    if (i == arg.size()) {
      // Backslashes before the closing quote are doubled, or they would
      // escape it.
      linha.append(barras * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      linha.append(barras * 2 + 1, L'\\');
    } else {
      linha.append(barras, L'\\');
    }
    linha.push_back(arg[i]);
  }
  linha.push_back(L'"');
}

std::string nomeDe(const fs::path& programa) {
  return win32::Texto(programa.filename());
}

// A pipe whose reading end we open for overlapped I/O (an anonymous pipe
// cannot be), and whose writing end the child inherits as its standard
// output. The name is unique per process and call; FIRST_PIPE_INSTANCE makes
// sure no other process created it before us, and the single instance is
// taken by our own writing end at once. Until then the name is open to any
// process, and a pipe's default access list lets every user in to read: the
// pipe gets the owner-only list of our private files instead, so no other
// user can open it at all. Our reading end is not inheritable.
Status criarCano(Alca& leitura, Alca& escrita) {
  static std::atomic<unsigned long> contador{0};
  const std::wstring nome =
      win32::Largo(fmt::format("\\\\.\\pipe\\zunaro-leitores-{}-{}-{}", GetCurrentProcessId(),
                               contador.fetch_add(1), GetTickCount64()));
  auto soDoUsuario = arquivo::privado::Atributos(arquivo::privado::Tipo::Arquivo);
  if (!soDoUsuario) return Falha(soDoUsuario.error());
  leitura.Trocar(CreateNamedPipeW(
      nome.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, *soDoUsuario));
  if (!leitura) return Falha(win32::UltimoErro("criar o cano da saída"));
  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  escrita.Trocar(CreateFileW(nome.c_str(), GENERIC_WRITE, 0, &herdavel, OPEN_EXISTING, 0, nullptr));
  if (!escrita) return Falha(win32::UltimoErro("abrir o cano da saída"));
  return {};
}

HANDLE abrirNulo(DWORD acesso) {
  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", acesso, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel, OPEN_EXISTING,
                     0, nullptr);
}

// Ends the child and whatever it started (the job), or the child alone when
// it could not be put into a job.
void encerrar(HANDLE job, HANDLE processo) {
  if (job) {
    TerminateJobObject(job, 1);
  } else {
    TerminateProcess(processo, 1);
  }
}

}  // namespace

std::wstring LinhaDeComando(const fs::path& programa, const std::vector<std::string>& argumentos) {
  std::wstring linha;
  // The program's own name is read by other rules (no escapes, up to the
  // next quote): quoted whole, which a path never holding '"' allows.
  linha.push_back(L'"');
  linha.append(programa.native());
  linha.push_back(L'"');
  for (const auto& a : argumentos) {
    linha.push_back(L' ');
    acrescentarArgumento(linha, win32::Largo(a));
  }
  return linha;
}

Resultado<SaidaDoPrograma> Executar(const fs::path& programa,
                                    const std::vector<std::string>& argumentos,
                                    const std::shared_ptr<contexto::Contexto>& ctx,
                                    std::size_t limiteSaida) {
  const std::string nome = nomeDe(programa);
  // Set when `ctx` ends. Shared with the callback, which may still be
  // running on the ending thread after we have unregistered it.
  std::shared_ptr<void> fim(CreateEventW(nullptr, TRUE, FALSE, nullptr), [](HANDLE h) {
    if (h) CloseHandle(h);
  });
  if (!fim) return Falha(win32::UltimoErro("criar evento"));
  const auto token = ctx->AoTerminar([fim] { SetEvent(fim.get()); });
  struct Desregistrar {
    const std::shared_ptr<contexto::Contexto>& ctx;
    std::uint64_t token;
    ~Desregistrar() { ctx->Remover(token); }
  } desregistrar{ctx, token};

  Alca leitura, escrita;
  if (auto s = criarCano(leitura, escrita); !s) return Falha(s.error());
  Alca entrada(abrirNulo(GENERIC_READ));
  Alca erros(abrirNulo(GENERIC_WRITE));
  if (!entrada || !erros) return Falha(win32::UltimoErro("abrir NUL"));

  // Only the three standard handles are inherited, whatever other handles
  // of the agent happen to be inheritable at this moment.
  SIZE_T tamanhoLista = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanhoLista);
  std::vector<unsigned char> memoriaLista(tamanhoLista);
  auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoriaLista.data());
  if (!InitializeProcThreadAttributeList(lista, 1, 0, &tamanhoLista)) {
    return Falha(win32::UltimoErro("preparar a lista de herança"));
  }
  HANDLE herdados[3] = {entrada.get(), escrita.get(), erros.get()};
  if (!UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados,
                                 sizeof(herdados), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(lista);
    return Falha(win32::UltimoErro("preparar a lista de herança"));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = entrada.get();
  si.StartupInfo.hStdOutput = escrita.get();
  si.StartupInfo.hStdError = erros.get();
  si.lpAttributeList = lista;

  std::wstring linha = LinhaDeComando(programa, argumentos);
  PROCESS_INFORMATION pi{};
  // Started suspended, so that it is in its job before it can start
  // anything of its own.
  const BOOL criado =
      CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, TRUE,
                     EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                     nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD erroCriar = GetLastError();
  DeleteProcThreadAttributeList(lista);
  // Ours closed at once: the pipe reports its end when the child's copy goes.
  escrita.Fechar();
  entrada.Fechar();
  erros.Fechar();
  if (!criado) {
    return Falha(
        win32::DoSistema(erroCriar, fmt::format(fmt::runtime(textos::kIniciarPrograma), nome)));
  }
  Alca processo(pi.hProcess);
  Alca fio(pi.hThread);

  // The job ends the child's own children with it, and ends them all if the
  // agent itself goes away mid-query.
  Alca job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limites,
                                 sizeof(limites)) ||
        !AssignProcessToJobObject(job.get(), processo.get())) {
      job.Fechar();
    }
  }
  ResumeThread(fio.get());
  fio.Fechar();

  Alca eventoLeitura(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!eventoLeitura) {
    Erro e = win32::UltimoErro("criar evento");
    encerrar(job.get(), processo.get());
    return Falha(std::move(e));
  }
  auto interrompido = [&]() -> Resultado<SaidaDoPrograma> {
    encerrar(job.get(), processo.get());
    return Falha(fmt::format(fmt::runtime(textos::kProgramaInterrompido), nome));
  };

  std::string saida;
  char bloco[16 * 1024];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = eventoLeitura.get();
    ResetEvent(ov.hEvent);
    DWORD lidos = 0;
    if (!ReadFile(leitura.get(), bloco, sizeof(bloco), nullptr, &ov)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) break;
      if (e != ERROR_IO_PENDING) {
        Erro erro = win32::DoSistema(e, fmt::format(fmt::runtime(textos::kLerSaida), nome));
        encerrar(job.get(), processo.get());
        return Falha(std::move(erro));
      }
      HANDLE esperar[2] = {ov.hEvent, fim.get()};
      if (WaitForMultipleObjects(2, esperar, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // The read must be over before `bloco` and `ov` go away.
        CancelIoEx(leitura.get(), &ov);
        GetOverlappedResult(leitura.get(), &ov, &lidos, TRUE);
        return interrompido();
      }
    }
    if (!GetOverlappedResult(leitura.get(), &ov, &lidos, FALSE)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) break;
      Erro erro = win32::DoSistema(e, fmt::format(fmt::runtime(textos::kLerSaida), nome));
      encerrar(job.get(), processo.get());
      return Falha(std::move(erro));
    }
    if (saida.size() + lidos > limiteSaida) {
      encerrar(job.get(), processo.get());
      return Falha(fmt::format(fmt::runtime(textos::kSaidaGrandeDemais), nome, limiteSaida));
    }
    saida.append(bloco, lidos);
  }

  HANDLE esperar[2] = {processo.get(), fim.get()};
  if (WaitForMultipleObjects(2, esperar, FALSE, INFINITE) != WAIT_OBJECT_0) {
    return interrompido();
  }
  DWORD codigo = 0;
  if (!GetExitCodeProcess(processo.get(), &codigo)) {
    return Falha(win32::UltimoErro(fmt::format(fmt::runtime(textos::kLerSaida), nome)));
  }
  return SaidaDoPrograma{std::move(saida), static_cast<std::uint32_t>(codigo)};
}

Resultado<fs::path> CaminhoPowerShell() {
  wchar_t pasta[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(pasta, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return Falha(win32::UltimoErro("GetSystemDirectoryW"));
  return fs::path(std::wstring(pasta, n)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

}  // namespace zunaro::leitores::processo
