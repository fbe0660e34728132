#include "leitores/windows/processo.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "arquivo/windows/privado.hpp"
#include "erro/windows/alca.hpp"
#include "erro/windows/win32.hpp"
#include "leitores/textos.hpp"
#include "processos/linha_comando.hpp"
#include "processos/windows/processos.hpp"

namespace zunaro::leitores::processo {

namespace {

namespace fs = std::filesystem;
using win32::Alca;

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

Resultado<SaidaDoPrograma> Executar(const fs::path& programa,
                                    const std::vector<std::string>& argumentos,
                                    const std::shared_ptr<contexto::Contexto>& ctx,
                                    std::size_t limiteSaida) {
  const std::string nomeCompleto = win32::Texto(programa);
  const std::string nome = nomeDe(programa);
  // Set when `ctx` ends. Shared with the callback, which may still be
  // running on the ending thread after we have unregistered it.
  auto fim = std::make_shared<Alca>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!*fim) return Falha(win32::UltimoErro("criar evento"));
  const auto token = ctx->AoTerminar([fim] { SetEvent(fim->get()); });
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

  // The job ends the child's own children with it, and ends them all if the
  // agent itself goes away mid-query. Without one the child still runs, and
  // is ended alone.
  auto trabalho = processos::NovoTrabalho();
  const std::string linha = processos::LinhaDeComando(nomeCompleto, argumentos);
  // Only the three standard handles are inherited.
  auto criado = processos::Criar({programa.native(), win32::Largo(linha), L"",
                                  trabalho ? trabalho->get() : nullptr, entrada.get(),
                                  escrita.get(), erros.get()});
  // Ours closed at once: the pipe reports its end when the child's copy goes.
  escrita.Fechar();
  entrada.Fechar();
  erros.Fechar();
  if (!criado) {
    return Falha(Envolver(fmt::format(fmt::runtime(textos::kIniciarPrograma), nome),
                          std::move(criado.error())));
  }
  const processos::Processo& processo = *criado;
  const HANDLE job = processo.NoTrabalho() ? trabalho->get() : nullptr;

  Alca eventoLeitura(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!eventoLeitura) {
    Erro e = win32::UltimoErro("criar evento");
    encerrar(job, processo.Handle());
    return Falha(std::move(e));
  }
  auto interrompido = [&]() -> Resultado<SaidaDoPrograma> {
    encerrar(job, processo.Handle());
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
        encerrar(job, processo.Handle());
        return Falha(std::move(erro));
      }
      HANDLE esperar[2] = {ov.hEvent, fim->get()};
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
      encerrar(job, processo.Handle());
      return Falha(std::move(erro));
    }
    if (saida.size() + lidos > limiteSaida) {
      encerrar(job, processo.Handle());
      return Falha(fmt::format(fmt::runtime(textos::kSaidaGrandeDemais), nome, limiteSaida));
    }
    saida.append(bloco, lidos);
  }

  HANDLE esperar[2] = {processo.Handle(), fim->get()};
  if (WaitForMultipleObjects(2, esperar, FALSE, INFINITE) != WAIT_OBJECT_0) {
    return interrompido();
  }
  DWORD codigo = 0;
  if (!GetExitCodeProcess(processo.Handle(), &codigo)) {
    return Falha(win32::UltimoErro(fmt::format(fmt::runtime(textos::kLerSaida), nome)));
  }
  return SaidaDoPrograma{std::move(saida), static_cast<std::uint32_t>(codigo)};
}

Resultado<fs::path> CaminhoPowerShell() {
  auto pasta = win32::PastaDoSistema(win32::Pasta::Sistema);
  if (!pasta) return Falha(pasta.error());
  return *pasta / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

}  // namespace zunaro::leitores::processo
