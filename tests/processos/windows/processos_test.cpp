// The Windows side of starting a process: command lines that
// CommandLineToArgvW splits back into the very arguments written, and real
// starts of a child of the test's own (windows/filho.cpp): what it inherits,
// the job it is in from its first instruction, its exit status.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "erro/windows/alca.hpp"
#include "erro/windows/win32.hpp"
#include "processos/linha_comando.hpp"
#include "processos/windows/processos.hpp"

namespace zunaro::processos {
namespace {

namespace fs = std::filesystem;
using win32::Alca;

// What Windows' own splitter makes of a command line (UTF-8 in and out).
std::vector<std::string> dividir(const std::string& linha) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(win32::Largo(linha).c_str(), &n);
  std::vector<std::string> r;
  if (argv == nullptr) return r;
  for (int i = 0; i < n; ++i) r.push_back(win32::Utf8(argv[i]));
  LocalFree(argv);
  return r;
}

TEST(LinhaDeComandoDividida, CadaArgumentoVoltaInteiro) {
  const std::vector<std::vector<std::string>> casos = {
      {"simples", "url.dll,FileProtocolHandler", "http://127.0.0.1:47201/?a=1&b=2"},
      {"com espaço", "dois  espaços", " nas pontas ", "a\tb"},
      {"a\"b", "\"", "\"\"", "\"entre aspas\"", "fim\""},
      // Backslashes before a quote, and before the closing one.
      {"a\\\"b", "a\\\\\"b c", "\\\"", "\\\\\\\"x"},
      {"C:\\fim com espaço\\", "C:\\fim\\", "C:\\", "\\\\", "fim \\\\"},
      // Backslashes anywhere else stay as they are.
      {"C:\\a\\b", "\\\\servidor\\pasta", "a\\\\b c"},
      {"", "", "meio", ""},
      {"João da Silva", "ação \"ótima\" \\"},
  };
  const std::string programa = "C:\\Program Files (x86)\\Zunaro\\programa.exe";
  for (bool sempreEntreAspas : {false, true}) {
    for (const auto& argumentos : casos) {
      const std::string linha = LinhaDeComando(programa, argumentos, sempreEntreAspas);
      SCOPED_TRACE(linha);
      std::vector<std::string> esperado{programa};
      esperado.insert(esperado.end(), argumentos.begin(), argumentos.end());
      EXPECT_EQ(dividir(linha), esperado);
    }
  }
}

fs::path filho() {
  wchar_t caminho[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, caminho, MAX_PATH);
  return fs::path(std::wstring(caminho, n)).parent_path() / L"processos_filho.exe";
}

std::wstring linhaDoFilho(const std::vector<std::string>& argumentos) {
  return win32::Largo(LinhaDeComando(win32::Texto(filho()), argumentos));
}

Alca eventoHerdavel() {
  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Alca(CreateEventW(&herdavel, TRUE, FALSE, nullptr));
}

std::string valor(const Alca& a) {
  return std::to_string(reinterpret_cast<ULONG_PTR>(a.get()));
}

DWORD esperarFim(const Processo& p) {
  EXPECT_EQ(WaitForSingleObject(p.Handle(), 30000), WAIT_OBJECT_0);
  DWORD codigo = 0;
  EXPECT_TRUE(GetExitCodeProcess(p.Handle(), &codigo));
  return codigo;
}

// The child gets only the handles named as its standard ones, never another
// inheritable handle of ours (nor any at all when none is named): it signals
// both events by their value, and only the one it inherited is ours. The null
// device serves as its input and its error at once.
TEST(Criar, SoAsAlcasNomeadasSaoHerdadas) {
  for (bool comPadrao : {false, true}) {
    SCOPED_TRACE(comPadrao ? "com as alças padrão" : "sem alças");
    Alca herdada = eventoHerdavel();
    Alca fora = eventoHerdavel();
    ASSERT_TRUE(herdada && fora);
    SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Alca nulo(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &herdavel, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(nulo);
    Pedido pedido{filho().native(), linhaDoFilho({"sinalizar", valor(herdada), valor(fora)}), L"",
                  nullptr};
    if (comPadrao) {
      pedido.entrada = nulo.get();
      pedido.saida = herdada.get();
      pedido.erros = nulo.get();
    }
    auto p = Criar(pedido);
    ASSERT_TRUE(p) << p.error().Mensagem();
    EXPECT_EQ(esperarFim(*p), 0u);
    EXPECT_EQ(WaitForSingleObject(herdada.get(), 0), comPadrao ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(fora.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

// In its job before its first instruction runs, and ended with everything
// in the job once the job's last handle goes.
TEST(Criar, NoTrabalhoDesdeOInicioEEncerradoComEle) {
  auto trabalho = NovoTrabalho();
  ASSERT_TRUE(trabalho) << trabalho.error().Mensagem();
  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE leituraBruta = nullptr;
  HANDLE escritaBruta = nullptr;
  ASSERT_TRUE(CreatePipe(&leituraBruta, &escritaBruta, &herdavel, 0));
  Alca leitura(leituraBruta);
  Alca escrita(escritaBruta);
  SetHandleInformation(leitura.get(), HANDLE_FLAG_INHERIT, 0);

  Pedido pedido{filho().native(), linhaDoFilho({"trabalho"}), L"", trabalho->get()};
  pedido.saida = escrita.get();
  auto p = Criar(pedido);
  escrita.Fechar();
  ASSERT_TRUE(p) << p.error().Mensagem();
  EXPECT_TRUE(p->NoTrabalho());

  std::string saida;
  char bloco[64];
  DWORD lidos = 0;
  while (saida.find('\n') == std::string::npos &&
         ReadFile(leitura.get(), bloco, sizeof bloco, &lidos, nullptr) && lidos > 0) {
    saida.append(bloco, lidos);
  }
  EXPECT_EQ(saida, "trabalho 1\n");

  trabalho->Fechar();
  const DWORD fim = WaitForSingleObject(p->Handle(), 30000);
  EXPECT_EQ(fim, WAIT_OBJECT_0);
  if (fim != WAIT_OBJECT_0) TerminateProcess(p->Handle(), 1);  // never left behind
}

TEST(Criar, CodigoDeSaidaEProgramaAusente) {
  for (DWORD codigo : {0u, 7u, 3221225477u}) {
    auto p =
        Criar({filho().native(), linhaDoFilho({"sair", std::to_string(codigo)}), L"", nullptr});
    ASSERT_TRUE(p) << p.error().Mensagem();
    EXPECT_FALSE(p->NoTrabalho());
    EXPECT_EQ(esperarFim(*p), codigo);
  }
  const fs::path ausente = filho().parent_path() / L"não-existe.exe";
  auto p = Criar({ausente.native(), L"\"" + ausente.native() + L"\"", L"", nullptr});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().E(std::errc::no_such_file_or_directory)) << p.error().Mensagem();
}

}  // namespace
}  // namespace zunaro::processos
