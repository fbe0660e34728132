// Browser and file-manager launches on Windows: what reaches the launcher
// (the program and each argument whole, the folder as an absolute UTF-8
// path), what is refused before any launch, which executable and which
// command line CreateProcessW gets (the system's own programs by full path,
// whatever the search path and the working folder hold), and real starts
// whose command line the child splits back into the same arguments.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "erro/windows/win32.hpp"
#include "processos/linha_comando.hpp"
#include "winui/processos.hpp"
#include "winui/windows/edge_falso.hpp"
#include "winui/windows/processos.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {
namespace {

namespace fs = std::filesystem;

struct Lancamento {
  std::string programa;
  std::vector<std::string> argumentos;
};

class Abrir : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirLancadorProgramas([this](const std::string& p, const std::vector<std::string>& a) {
      lancados.push_back({p, a});
      return Status{};
    });
  }
  void TearDown() override { DefinirLancadorProgramas({}); }

  std::vector<Lancamento> lancados;
};

TEST_F(Abrir, EnderecoWebVaiAoManipuladorPadraoComoUmArgumento) {
  ASSERT_TRUE(AbrirURL("https://exemplo.com.br/a?b=c&d=e#f"));
  // rundll32 hands the rest of its command line over as it stands, quotes
  // and escapes included: a quote goes as %22, which every browser reads
  // as the same address.
  ASSERT_TRUE(AbrirURL("https://exemplo.com.br/a?d=\"e\""));
  ASSERT_EQ(lancados.size(), 2u);
  EXPECT_EQ(lancados[0].programa, "rundll32");
  EXPECT_EQ(lancados[0].argumentos,
            (std::vector<std::string>{"url.dll,FileProtocolHandler",
                                      "https://exemplo.com.br/a?b=c&d=e#f"}));
  EXPECT_EQ(lancados[1].argumentos.back(), "https://exemplo.com.br/a?d=%22e%22");
}

TEST_F(Abrir, OutrosEnderecosSaoRecusadosSemLancarNada) {
  for (const char* e : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe",
                        "ms-settings:", "https://a b", "http://", "javascript:alert(1)"}) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(AbrirURL(e));
  }
  EXPECT_TRUE(lancados.empty());
}

TEST_F(Abrir, PastaChegaAbsolutaEmUtf8) {
  const auto pasta = std::filesystem::temp_directory_path() / arquivo::CaminhoUtf8("João da Silva");
  ASSERT_TRUE(AbrirPasta(pasta));
  ASSERT_EQ(lancados.size(), 1u);
  EXPECT_EQ(lancados[0].programa, "explorer.exe");
  EXPECT_EQ(lancados[0].argumentos, std::vector<std::string>{arquivo::TextoUtf8(pasta)});
}

std::wstring pastaDoSistema() {
  wchar_t buf[MAX_PATH];
  return std::wstring(buf, GetSystemDirectoryW(buf, MAX_PATH));
}
std::wstring pastaDoWindows() {
  wchar_t buf[MAX_PATH];
  return std::wstring(buf, GetSystemWindowsDirectoryW(buf, MAX_PATH));
}

// What CreateProcessW would get; nothing starts.
class CriacaoVista : public ::testing::Test {
 protected:
  CriadorProcessos criador() {
    return [this](const PedidoProcesso& p) -> Resultado<Processo> {
      pedidos.push_back(p);
      return Falha("não iniciado no teste");
    };
  }

  std::vector<PedidoProcesso> pedidos;
};

// A rundll32.exe and an explorer.exe planted in the working folder and first
// on the search path are never the ones started. The programs and arguments
// are those that AbrirURL and AbrirPasta hand over (the Abrir cases above).
TEST_F(CriacaoVista, ProgramasDoSistemaPeloCaminhoCompletoNuncaPeloPath) {
  teste::PastaTemporaria pasta;
  for (const wchar_t* nome : {L"rundll32.exe", L"explorer.exe"}) {
    fs::copy_file(teste::EdgeFalso(), *pasta / nome);
  }
  wchar_t antes[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, antes);
  std::wstring pathAntes(32767, L'\0');
  pathAntes.resize(GetEnvironmentVariableW(L"PATH", pathAntes.data(), 32767));
  SetCurrentDirectoryW((*pasta).c_str());
  SetEnvironmentVariableW(L"PATH", ((*pasta).native() + L";" + pathAntes).c_str());

  const auto url = IniciarProcesso(
      "rundll32", {"url.dll,FileProtocolHandler", "http://127.0.0.1:47201/"}, criador());
  const fs::path logs = *pasta / L"logs, do agente";
  const auto explorer = IniciarProcesso("explorer.exe", {arquivo::TextoUtf8(logs)}, criador());
  SetCurrentDirectoryW(antes);
  SetEnvironmentVariableW(L"PATH", pathAntes.c_str());

  ASSERT_FALSE(url);
  EXPECT_NE(url.error().Mensagem().find("não iniciado no teste"), std::string::npos);
  ASSERT_FALSE(explorer);
  ASSERT_EQ(pedidos.size(), 2u);

  const std::wstring rundll32 = pastaDoSistema() + L"\\rundll32.exe";
  EXPECT_EQ(pedidos[0].programa, rundll32);
  EXPECT_EQ(pedidos[0].linha,
            L"\"" + rundll32 + L"\" url.dll,FileProtocolHandler http://127.0.0.1:47201/");
  EXPECT_EQ(pedidos[0].pasta, pastaDoSistema() + L"\\");
  EXPECT_EQ(pedidos[0].trabalho, nullptr);

  // Always between quotes: explorer.exe reads a bare comma as a separator.
  const std::wstring explorerExe = pastaDoWindows() + L"\\explorer.exe";
  EXPECT_EQ(pedidos[1].programa, explorerExe);
  EXPECT_EQ(pedidos[1].linha, L"\"" + explorerExe + L"\" \"" + logs.native() + L"\"");
}

TEST_F(CriacaoVista, OutrosProgramasNaoSaoIniciados) {
  for (const char* nome : {"cmd.exe", "notepad", "rundll32.exe.bat", "", "..\\rundll32"}) {
    SCOPED_TRACE(nome);
    EXPECT_FALSE(IniciarProcesso(nome, {"x"}, criador()));
    EXPECT_FALSE(ProgramaDoSistema(nome));
  }
  EXPECT_TRUE(pedidos.empty());
}

// The child splits its command line with CommandLineToArgvW (the stand-in
// records what it got): every argument comes back whole.
TEST(LinhaDeComandoReal, OFilhoRecebeCadaArgumentoInteiro) {
  teste::PastaTemporaria pasta;
  teste::RegistroDoEdge registro(*pasta);
  const std::vector<std::string> argumentos = {
      "C:\\Users\\João da Silva\\AppData\\Local\\ZunaroPontoAgente\\logs",
      "",
      "a\"b",
      "C:\\fim com espaço\\",
      "a\\\\\"b c",
      "\\\\servidor\\pasta",
      "url.dll,FileProtocolHandler",
      "--app=http://127.0.0.1:47201/?a=1&b=\"2\"",
  };
  const fs::path programa = teste::EdgeFalso();
  auto p = processos::Criar(
      {programa.native(),
       win32::Largo(processos::LinhaDeComando(arquivo::TextoUtf8(programa), argumentos)), L"",
       nullptr});
  ASSERT_TRUE(p) << p.error().Mensagem();
  const auto inicios = registro.Esperar(1);
  ASSERT_EQ(inicios.size(), 1u);
  ASSERT_EQ(inicios[0].argumentos.size(), argumentos.size() + 1);
  EXPECT_EQ(
      std::vector<std::string>(inicios[0].argumentos.begin() + 1, inicios[0].argumentos.end()),
      argumentos);
  EXPECT_EQ(inicios[0].pid, p->Id());
}

// A URL scheme of this test's own, handled by the stand-in: registered for
// the user (HKCU\Software\Classes), and, where the user's classes do not
// show through HKEY_CLASSES_ROOT (Wine 8), for the machine of the test's
// private Wine prefix. Removed at the end.
class EsquemaDeTeste {
 public:
  EsquemaDeTeste() : nome_(L"zunaro-teste-" + std::to_wstring(GetCurrentProcessId())) {
    registrar(HKEY_CURRENT_USER);
    HKEY visto = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, nome_.c_str(), 0, KEY_READ, &visto) == ERROR_SUCCESS) {
      RegCloseKey(visto);
    } else {
      registrar(HKEY_LOCAL_MACHINE);
    }
  }
  ~EsquemaDeTeste() {
    for (HKEY raiz : raizes_) RegDeleteTreeW(raiz, (L"Software\\Classes\\" + nome_).c_str());
  }
  EsquemaDeTeste(const EsquemaDeTeste&) = delete;
  EsquemaDeTeste& operator=(const EsquemaDeTeste&) = delete;

  std::string Nome() const { return teste::Utf8(nome_); }

 private:
  void registrar(HKEY raiz) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(raiz, (L"Software\\Classes\\" + nome_).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) {
      return;
    }
    raizes_.push_back(raiz);
    escrever(k, nullptr, L"URL:teste");
    escrever(k, L"URL Protocol", L"");
    HKEY comando = nullptr;
    RegCreateKeyExW(k, L"shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &comando,
                    nullptr);
    escrever(comando, nullptr, L"\"" + teste::EdgeFalso().native() + L"\" \"%1\"");
    RegCloseKey(comando);
    RegCloseKey(k);
  }
  static void escrever(HKEY k, const wchar_t* nome, const std::wstring& valor) {
    RegSetValueExW(k, nome, 0, REG_SZ, reinterpret_cast<const BYTE*>(valor.c_str()),
                   static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t)));
  }

  std::wstring nome_;
  std::vector<HKEY> raizes_;
};

// The real rundll32 of the system and url.dll's handler, up to the program
// registered for the address's scheme (a scheme of the test's own, so that
// no web address reaches a real browser).
TEST(LancamentoReal, Rundll32EntregaOEnderecoAoManipuladorDoEsquema) {
  teste::PastaTemporaria pasta;
  teste::RegistroDoEdge registro(*pasta);
  EsquemaDeTeste esquema;
  const std::string endereco = esquema.Nome() + "://pagina/caminho?a=1&b=2";
  const auto r = IniciarProcesso("rundll32", {"url.dll,FileProtocolHandler", endereco});
  ASSERT_TRUE(r) << r.error().Mensagem();
  const auto inicios = registro.Esperar(1);
  ASSERT_EQ(inicios.size(), 1u);
  ASSERT_EQ(inicios[0].argumentos.size(), 2u);
  EXPECT_EQ(inicios[0].argumentos[1], endereco);
}

}  // namespace
}  // namespace zunaro::winui
