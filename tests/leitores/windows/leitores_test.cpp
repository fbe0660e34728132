// Detection and the generic test on Windows: the algorithms against a fake
// facility (what reaches the user, the deadline, the session and its sample
// released once), the child process against a fake program standing in for
// Windows PowerShell, and the real winbio.dll loader where Windows has no
// such library (Wine).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/sistema.hpp"
#include "contexto/contexto.hpp"
#include "erro/windows/win32.hpp"
#include "leitores/leitores.hpp"
#include "leitores/saidas_pnp.hpp"
#include "leitores/textos.hpp"
#include "leitores/windows/processo.hpp"

namespace zunaro::leitores {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using contexto::Contexto;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- the algorithms against a fake facility ----

int amostraFalsa;  // its address stands for a sample the framework allocated

std::string ponteiro(const void* p) {
  return p == &amostraFalsa ? "amostra" : "outra";
}

// One mutex guards the record and fechada_, because the capture may run on another thread than the
// close. The scripted fields are not guarded and must be set before the algorithm starts.
class FacilidadeFalsa : public Biblioteca {
 public:
  Resultado<SaidaDoPrograma> consulta = SaidaDoPrograma{};
  bool consultaTrava = false;  // the query runs until its context ends
  std::optional<std::string> erroCarregar;
  CodigoWinBio codigoAbrir = 0;
  CodigoWinBio codigoCapturar = 0;
  bool capturaEsperaFechar = false;  // no finger: returns only when the session is closed
  bool devolveAmostra = true;
  std::uint32_t unidade = 7;
  std::size_t tamanho = 1234;
  std::uint32_t rejeicao = 0;

  // Leaves no record. A stuck query ends when ctx does and returns an error of its own, so a test
  // can tell whether the algorithm passed that text on or replaced it with the deadline's.
  Resultado<SaidaDoPrograma> ConsultarDispositivos(const std::shared_ptr<Contexto>& ctx) override {
    if (consultaTrava) {
      ctx->Esperar();
      return Falha("powershell.exe encerrado antes de terminar");
    }
    return consulta;
  }
  Status CarregarWinBio() override {
    registrar("carregar");
    if (erroCarregar) return Falha(Erro(*erroCarregar));
    return {};
  }
  // sessao is written on success alone. The value 42 then appears in the records as capturar 42
  // and fechar 42, which shows that the algorithm passes on the session it was given.
  CodigoWinBio AbrirSessao(std::uint32_t& sessao) override {
    registrar("abrir");
    if (!hresultFalhou(codigoAbrir)) sessao = 42;
    return codigoAbrir;
  }
  CodigoWinBio CapturarAmostra(std::uint32_t sessao, std::uint32_t* u, void** a, std::size_t* t,
                               std::uint32_t* r) override {
    // Recorded before the wait, so a capture in progress is already visible. registrar gives m_
    // back before it is locked again below; a std::mutex must not be locked twice by one thread.
    registrar("capturar " + std::to_string(sessao));
    if (capturaEsperaFechar) {
      std::unique_lock trava(m_);
      cv_.wait(trava, [this] { return fechada_; });
      *a = &amostraFalsa;                             // a sample may come back with the failure
      return static_cast<CodigoWinBio>(0x80098004u);  // WINBIO_E_CANCELED
    }
    *u = unidade;
    *t = tamanho;
    *r = rejeicao;
    // With devolveAmostra false, *a keeps what the caller put there, so the caller has to start it
    // as null to know that there is nothing to release.
    if (devolveAmostra) *a = &amostraFalsa;
    return codigoCapturar;
  }
  void Liberar(void* amostra) override { registrar("liberar " + ponteiro(amostra)); }
  void FecharSessao(std::uint32_t sessao) override {
    // Recorded before fechada_ wakes the capture, so the close comes ahead of the release that
    // follows from it.
    registrar("fechar " + std::to_string(sessao));
    std::lock_guard trava(m_);
    fechada_ = true;
    cv_.notify_all();
  }

  // Waits (generously) until `n` calls were recorded; returns them.
  std::vector<std::string> Chamadas(std::size_t n = 0) {
    std::unique_lock trava(m_);
    cv_.wait_for(trava, 30s, [&] { return chamadas_.size() >= n; });
    return chamadas_;
  }

 private:
  void registrar(std::string s) {
    std::lock_guard trava(m_);
    chamadas_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool fechada_ = false;
  std::vector<std::string> chamadas_;
};

TEST(DeteccaoWindows, SaidaDoProgramaViraALista) {
  auto f = std::make_shared<FacilidadeFalsa>();
  f->consulta = SaidaDoPrograma{std::string(saidas::kDoisDispositivos), 0};
  auto r = DetectarDispositivosBiometricos(f, nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].NomeAmigavel, "Leitor biométrico João — Área 1");

  f->consulta = SaidaDoPrograma{std::string(saidas::kNulo), 0};
  r = DetectarDispositivosBiometricos(f, nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_TRUE(r->empty());
}

TEST(DeteccaoWindows, FalhasViramOAvisoSemDispositivos) {
  struct Caso {
    const char* nome;
    Resultado<SaidaDoPrograma> consulta;
    const char* mensagem;  // exact, or empty: any decoder message
  };
  // The first row carries a valid device with exit code 1, so the code must be judged before the
  // output is used. Codes are shown as unsigned decimal and as eight hex digits: 0xC0000005 is
  // 3221225477, not a negative number.
  const Caso casos[] = {
      {"código de saída não zero descarta o que foi impresso",
       SaidaDoPrograma{std::string(saidas::kUmDispositivo), 1},
       "powershell.exe terminou com o código de saída 1 (0x00000001)"},
      {"código de um processo derrubado", SaidaDoPrograma{"", 0xC0000005u},
       "powershell.exe terminou com o código de saída 3221225477 (0xC0000005)"},
      {"falha ao iniciar passa adiante",
       Resultado<SaidaDoPrograma>(Falha("iniciar powershell.exe: arquivo não encontrado")),
       "iniciar powershell.exe: arquivo não encontrado"},
      {"texto que não é JSON", SaidaDoPrograma{std::string(saidas::kTextoDeErro), 0}, ""},
  };
  for (const auto& c : casos) {
    auto f = std::make_shared<FacilidadeFalsa>();
    f->consulta = c.consulta;
    auto r = DetectarDispositivosBiometricos(f, nullptr);
    ASSERT_FALSE(r) << c.nome;
    if (*c.mensagem) {
      EXPECT_EQ(r.error().Mensagem(), c.mensagem) << c.nome;
    } else {
      EXPECT_FALSE(r.error().Mensagem().empty()) << c.nome;
    }
  }
}

// What ended the wait decides the text: at the 200 ms deadline the query's own error is replaced
// by the timeout message, while under a parent that is already cancelled that error is passed on.
TEST(DeteccaoWindows, ConsultaLentaDesisteNoPrazo) {
  auto f = std::make_shared<FacilidadeFalsa>();
  f->consultaTrava = true;
  auto r = DetectarDispositivosBiometricos(f, nullptr, 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado consultando os dispositivos do Windows");

  // The request's own end stops it too, with the program's own error.
  auto pai = Contexto::Novo();
  pai->Cancelar();
  r = DetectarDispositivosBiometricos(f, pai, 60s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "powershell.exe encerrado antes de terminar");
}

TEST(CapturaWinBio, SemWinBioNaoAbreSessao) {
  auto f = std::make_shared<FacilidadeFalsa>();
  f->erroCarregar = "O módulo especificado não foi encontrado";
  auto r = TestarCapturaGenericaWinBio(f, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(),
            "winbio.dll não encontrada nesta versão do Windows: O módulo especificado não foi "
            "encontrado");
  ASSERT_NE(r.error().Causa(), nullptr);
  EXPECT_EQ(r.error().Causa()->Mensagem(), "O módulo especificado não foi encontrado");
  EXPECT_THAT(f->Chamadas(), ElementsAre("carregar"));
}

// No session came out of the failed open, so neither a capture nor a close may follow it.
TEST(CapturaWinBio, AberturaRecusadaMostraOCodigoSemCapturar) {
  auto f = std::make_shared<FacilidadeFalsa>();
  f->codigoAbrir = static_cast<CodigoWinBio>(0x80098005u);
  auto r = TestarCapturaGenericaWinBio(f, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(),
            "WinBioOpenSession falhou (0x80098005) — nenhum leitor de digital certificado (WBF) "
            "foi encontrado, ou já está em uso por outro programa");
  EXPECT_THAT(f->Chamadas(), ElementsAre("carregar", "abrir"));
}

TEST(CapturaWinBio, ResultadosDaCapturaLiberamAmostraAntesDeFecharUmaVez) {
  struct Caso {
    const char* nome;
    CodigoWinBio codigo;
    std::uint32_t rejeicao;
    bool amostra;
    const char* mensagem;  // empty: success
  };
  // An HRESULT is a failure when its top bit is set, so 1 counts as success just like 0. Denied
  // access has a text of its own without the numeric code or the rejection reason; the other
  // failures show both, as in 0x80098008 with reason 3.
  const Caso casos[] = {
      {"acesso negado", static_cast<CodigoWinBio>(0x80070005u), 0, true,
       "Windows negou acesso à captura genérica (ERROR_ACCESS_DENIED) — o WinBio permite abrir "
       "sessão e enxergar o leitor, mas reserva a captura de amostra do pool do sistema só para "
       "componentes confiáveis do próprio Windows (ex.: tela de login), mesmo rodando como "
       "Administrador. Confirma, na prática, que só o SDK do fabricante (seção 28.13) consegue "
       "capturar de verdade."},
      {"outro código com motivo", static_cast<CodigoWinBio>(0x80098008u), 3, true,
       "WinBioCaptureSample falhou (0x80098008, motivo de rejeição 3) — reposicione o dedo e "
       "tente novamente"},
      {"falha sem amostra", static_cast<CodigoWinBio>(0x8009800Au), 0, false,
       "WinBioCaptureSample falhou (0x8009800A, motivo de rejeição 0) — reposicione o dedo e "
       "tente novamente"},
      {"zero é sucesso", 0, 0, true, ""},
      {"código positivo é sucesso", 1, 0, true, ""},
  };
  for (const auto& c : casos) {
    auto f = std::make_shared<FacilidadeFalsa>();
    f->codigoCapturar = c.codigo;
    f->rejeicao = c.rejeicao;
    f->devolveAmostra = c.amostra;
    auto r = TestarCapturaGenericaWinBio(f, nullptr);
    if (*c.mensagem) {
      ASSERT_FALSE(r) << c.nome;
      EXPECT_EQ(r.error().Mensagem(), c.mensagem) << c.nome;
    } else {
      ASSERT_TRUE(r) << c.nome << ": " << r.error().Mensagem();
      EXPECT_EQ(r->Unidade, 7u) << c.nome;
      EXPECT_EQ(r->Tamanho, 1234) << c.nome;
    }
    // A sample is released even when the capture failed, and before the session closes; without
    // one the release is left out. Chamadas() does not wait here, so these calls must be recorded
    // by the time the result returns.
    if (c.amostra) {
      EXPECT_THAT(f->Chamadas(),
                  ElementsAre("carregar", "abrir", "capturar 42", "liberar amostra", "fechar 42"))
          << c.nome;
    } else {
      EXPECT_THAT(f->Chamadas(), ElementsAre("carregar", "abrir", "capturar 42", "fechar 42"))
          << c.nome;
    }
  }
}

// The usual order is reversed: the close comes first because it is what makes the capture return,
// and the sample may arrive after the caller has its answer. That is why Chamadas waits for five
// calls.
TEST(CapturaWinBio, SemDedoNoPrazoFechaUmaVezESoltaAAmostraQueVierDepois) {
  auto f = std::make_shared<FacilidadeFalsa>();
  f->capturaEsperaFechar = true;
  auto inicio = std::chrono::steady_clock::now();
  auto r = TestarCapturaGenericaWinBio(f, Contexto::ComPrazo(nullptr, 200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado esperando o dedo no leitor");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 20s);
  // The capture returns once the session is closed; the sample it brings
  // is freed by the capture's thread, since nobody reads it.
  EXPECT_THAT(f->Chamadas(5),
              ElementsAre("carregar", "abrir", "capturar 42", "fechar 42", "liberar amostra"));
}

TEST(CapturaWinBio, ClienteQueJaSaiuFechaASessao) {
  auto f = std::make_shared<FacilidadeFalsa>();
  f->capturaEsperaFechar = true;
  auto ctx = Contexto::Novo();
  ctx->Cancelar();
  auto r = TestarCapturaGenericaWinBio(f, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado esperando o dedo no leitor");
  auto chamadas = f->Chamadas(5);
  // Just the number of closes is checked; the order of the calls is left open, as the context had
  // ended before the algorithm began.
  EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), "fechar 42"), 1);
}

// ---- the child process, with a fake program in PowerShell's place ----

fs::path pastaDoTeste() {
  wchar_t caminho[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, caminho, MAX_PATH);
  return fs::path(std::wstring(caminho, n)).parent_path();
}

fs::path programaFalso() {
  return pastaDoTeste() / L"leitores_programa_falso.exe";
}

std::shared_ptr<Biblioteca> comFalso(std::vector<std::string> argumentos) {
  return BibliotecaComPrograma(programaFalso(), std::move(argumentos));
}

// Here the parser is reached through a real process and pipe, so the bytes of the accented name
// and of the byte order mark must survive the transfer.
TEST(ConsultaPowerShell, SaidasGravadasChegamPeloCano) {
  auto r = DetectarDispositivosBiometricos(comFalso({"imprimir", "um"}), nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].InstanceID, "USB\\VID_06CB&PID_00BD\\A1B2C3D4E5F6");

  r = DetectarDispositivosBiometricos(comFalso({"imprimir", "dois"}), nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].NomeAmigavel, "Synaptics WBDI");
  EXPECT_EQ((*r)[1].NomeAmigavel, "Leitor biométrico João — Área 1");
  EXPECT_EQ((*r)[1].Fabricante, "");

  r = DetectarDispositivosBiometricos(comFalso({"imprimir", "marca"}), nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->size(), 1u);

  for (const char* nada : {"nenhum", "nulo"}) {
    r = DetectarDispositivosBiometricos(comFalso({"imprimir", nada}), nullptr);
    ASSERT_TRUE(r) << nada << ": " << r.error().Mensagem();
    EXPECT_TRUE(r->empty()) << nada;
  }
}

TEST(ConsultaPowerShell, ErroOuCodigoDeSaidaViramAviso) {
  auto r = DetectarDispositivosBiometricos(comFalso({"imprimir", "erro"}), nullptr);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Mensagem().empty());

  // The message says powershell.exe although another program ran: the name in this text is fixed,
  // unlike the one in start errors, which follows the file.
  r = DetectarDispositivosBiometricos(comFalso({"falhar", "1", "dois"}), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "powershell.exe terminou com o código de saída 1 (0x00000001)");
}

TEST(ConsultaPowerShell, ProgramaQueNaoTerminaEhEncerradoNoPrazo) {
  const fs::path arquivoPid =
      fs::temp_directory_path() / ("leitores-pid-" + std::to_string(GetCurrentProcessId()));
  // A file left by an earlier run with the same process id would give a pid that is not this
  // child's.
  fs::remove(arquivoPid);
  auto inicio = std::chrono::steady_clock::now();
  // The 2 s must be enough for the child to start and write its pid to the file, or the check
  // below has nothing to look for.
  auto r = DetectarDispositivosBiometricos(comFalso({"dormir", "60000", win32::Texto(arquivoPid)}),
                                           nullptr, 2s);
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado consultando os dispositivos do Windows");
  EXPECT_LT(duracao, 30s);

  // The program was ended, not left behind.
  DWORD pid = 0;
  {
    // The inner scope closes the file before it is removed, since Windows does not normally delete
    // a file held open this way. If nothing can be read pid stays 0, and the assertion below
    // fails.
    std::ifstream f(arquivoPid);
    f >> pid;
  }
  fs::remove(arquivoPid);
  ASSERT_NE(pid, 0u);
  // A null handle is accepted, since a process that is gone can no longer be opened. Otherwise the
  // handle is signalled when the process ends, and 10 s allow for a termination still under way.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h) {
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "o programa continua rodando";
    CloseHandle(h);
  }
}

// The context has no deadline, so the size limit is what stops the run: 1024 * 1024 is the 1048576
// in the message.
TEST(ConsultaPowerShell, SaidaSemFimEhCortada) {
  auto r =
      processo::Executar(programaFalso(), {"inundar", "10000000"}, Contexto::Novo(), 1024 * 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "a saída do leitores_programa_falso.exe passou de 1048576 bytes");
}

TEST(ConsultaPowerShell, ArgumentosChegamInteiros) {
  // A Windows process gets a single command line, so arguments must be quoted in a way the child's
  // parser undoes. The empty one needs quotes to exist at all, and a backslash before a closing
  // quote must be doubled. By the usual rules the last one, with two backslashes and a quote in
  // it, is written with five backslashes before that quote.
  const std::vector<std::string> argumentos{
      "-Command",
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-PnpDevice | ConvertTo-Json",
      "",
      "com \"aspas\" e \\barras\\",
      "termina em barra\\",
      "João da Silva",
      "a\\\\\"b"};
  std::vector<std::string> comModo{"ecoar"};
  comModo.insert(comModo.end(), argumentos.begin(), argumentos.end());
  auto r = processo::Executar(programaFalso(), comModo, Contexto::Novo(), 1024 * 1024);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->codigo, 0u);
  std::string esperado;
  for (const auto& a : argumentos) esperado += a + "\n";
  EXPECT_EQ(r->saida, esperado);
}

// Only this user may open the output pipe: one entry, full access, for the
// user of the process. The child reads the pipe's access list through its
// standard output and prints it. (Wine keeps the list an object was given;
// whether another user is kept out needs a real Windows.)
TEST(ConsultaPowerShell, CanoDaSaidaSoParaOUsuario) {
  auto r = processo::Executar(programaFalso(), {"acesso"}, Contexto::Novo(), 64 * 1024);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->codigo, 0u);
  std::istringstream linhas(r->saida);
  std::string usuario;
  std::vector<std::string> entradas;
  for (std::string linha; std::getline(linhas, linha);) {
    if (linha.starts_with("erro ")) {
      GTEST_SKIP() << "o sistema não mostra a lista de acesso do cano (" << linha << ")";
    }
    // 8 is the length of the prefix with its space. A line that is neither this nor an error
    // counts as an entry, so an extra permission makes the list longer and fails the comparison.
    if (linha.starts_with("usuario ")) {
      usuario = linha.substr(8);
    } else {
      entradas.push_back(linha);
    }
  }
  ASSERT_FALSE(usuario.empty()) << r->saida;
  EXPECT_THAT(entradas, ElementsAre("entrada 0 0x001f01ff " + usuario)) << r->saida;
}

TEST(ConsultaPowerShell, ProgramaAusenteEhErroDeInicio) {
  auto r = DetectarDispositivosBiometricos(
      BibliotecaComPrograma(pastaDoTeste() / L"não-existe.exe", {}), nullptr);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(), StartsWith("iniciar não-existe.exe: "));
}

TEST(ConsultaPowerShell, PowerShellDaPastaDoSistema) {
  auto p = processo::CaminhoPowerShell();
  ASSERT_TRUE(p) << p.error().Mensagem();
  wchar_t sistema[MAX_PATH];
  // The expected path starts from the folder Windows reports, so the test does not depend on the
  // drive or folder of the installation.
  const UINT n = GetSystemDirectoryW(sistema, MAX_PATH);
  EXPECT_EQ(p->wstring(), std::wstring(sistema, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(ConsultaPowerShell, APowerShellDoSistemaRespondeNoPrazo) {
  // The real program with the real arguments. Wine's powershell.exe is a
  // stub that prints nothing and ends with 0; a real Windows answers with
  // its readers (none, on most test machines).
  auto r = DetectarDispositivosBiometricos(BibliotecaDoSistema(), nullptr);
  if (apoio::SobWine()) {
    ASSERT_TRUE(r) << r.error().Mensagem();
    EXPECT_TRUE(r->empty());
  } else if (!r) {
    // On a real Windows both outcomes are accepted, since the readers differ between machines; a
    // failure must still carry a text.
    EXPECT_FALSE(r.error().Mensagem().empty());
  }
}

// ---- winbio.dll where Windows has none ----

bool winbioNoSistema() {
  wchar_t sistema[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sistema, MAX_PATH);
  return fs::exists(fs::path(std::wstring(sistema, n)) / L"winbio.dll");
}

TEST(WinBioAusente, RespondeQueAWinBioNaoFoiEncontrada) {
  // A name that no Windows has: the same answer on every machine.
  auto r = TestarCapturaGenericaWinBio(BibliotecaDoArquivo("zunaro-sem-winbio.dll"), nullptr);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
  EXPECT_NE(r.error().Causa(), nullptr);

  // The check with the invented name has already run, so skipping here gives up just the part that
  // needs a system without the library.
  if (winbioNoSistema()) GTEST_SKIP() << "este Windows tem winbio.dll";
  r = TestarCapturaGenericaWinBio(BibliotecaDoSistema(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
}

// ---- the real binding, against a winbio.dll of our own ----

TEST(WinBioReal, ChamadasComOsArgumentosDaReferencia) {
  const fs::path dll = pastaDoTeste() / L"winbio_falsa.dll";
  auto r = TestarCapturaGenericaWinBio(BibliotecaDoArquivo(win32::Texto(dll)), nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  // The values 3 and 16 come from the substitute library, so they show that the output arguments
  // pass through the binding in their right places.
  EXPECT_EQ(r->Unidade, 3u);
  EXPECT_EQ(r->Tamanho, 16);

  // GetModuleHandleW finds a library that is already loaded and takes no reference to it, so the
  // log read below belongs to the instance the capture used.
  HMODULE modulo = GetModuleHandleW(dll.c_str());
  ASSERT_NE(modulo, nullptr) << "a biblioteca deveria continuar carregada";
  using Registro = const char*(WINAPI*)();
  using Vivas = int(WINAPI*)();
  // The pointer goes through void (*)(), a form that GCC's cast-function-type warning lets pass,
  // before it gets its real signature.
  auto registro = reinterpret_cast<Registro>(
      reinterpret_cast<void (*)()>(GetProcAddress(modulo, "ZunaroRegistro")));
  auto vivas = reinterpret_cast<Vivas>(
      reinterpret_cast<void (*)()>(GetProcAddress(modulo, "ZunaroAmostrasVivas")));
  ASSERT_TRUE(registro && vivas);
  EXPECT_STREQ(registro(), "abrir;capturar;liberar;fechar");
  EXPECT_EQ(vivas(), 0);
}

TEST(WinBioReal, BibliotecaPlantadaAoLadoNaoEhCarregada) {
  // A winbio.dll beside the program is not the system's: the system folder
  // is the only place looked in.
  if (winbioNoSistema()) GTEST_SKIP() << "este Windows tem winbio.dll";
  const fs::path plantada = pastaDoTeste() / L"winbio.dll";
  std::error_code erro;
  fs::copy_file(pastaDoTeste() / L"winbio_falsa.dll", plantada,
                fs::copy_options::overwrite_existing, erro);
  ASSERT_FALSE(erro) << erro.message();
  // The planted copy is a working library, so loading it would make the capture succeed and the
  // assertion below fail.
  auto r = TestarCapturaGenericaWinBio(BibliotecaDoArquivo("winbio.dll"), nullptr);
  // Removed before the assertions, because a failing one returns and would leave the copy beside
  // the test program.
  fs::remove(plantada, erro);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(),
              StartsWith("winbio.dll não encontrada nesta versão do Windows: "));
}

}  // namespace
}  // namespace zunaro::leitores
