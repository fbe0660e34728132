// Windows' own side of the start with the session: the Run value's exact
// form, what counts as registered, and the real key with the running
// executable.
#include "autostart/windows/autostart.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "autostart/local_de_teste.hpp"
#include "erro/windows/win32.hpp"

namespace zunaro::autostart {
namespace {

namespace fs = std::filesystem;

// The raw value: its type and bytes.
struct Valor {
  DWORD tipo = 0;
  // The stored characters as they are, including a terminating NUL when one was written, so a test
  // can tell both forms apart.
  std::wstring texto;
};

// Asks the registry twice: without a buffer, for the type and the size, then again to fill a
// string of that size. A missing key or a missing value gives nullopt.
std::optional<Valor> lerValor(const std::string& chave, const std::string& nome) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::Largo(chave).c_str(), 0, KEY_QUERY_VALUE, &h) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD tipo = 0, tamanho = 0;
  std::optional<Valor> r;
  if (RegQueryValueExW(h, win32::Largo(nome).c_str(), nullptr, &tipo, nullptr, &tamanho) ==
      ERROR_SUCCESS) {
    // The registry counts bytes and the string counts wchar_t, two bytes each on Windows: a value
    // of 18 bytes becomes 9 characters.
    std::wstring dados(tamanho / sizeof(wchar_t), L'\0');
    RegQueryValueExW(h, win32::Largo(nome).c_str(), nullptr, &tipo,
                     reinterpret_cast<BYTE*>(dados.data()), &tamanho);
    r = Valor{tipo, dados};
  }
  RegCloseKey(h);
  return r;
}

// Creates the key or opens the existing one, then stores the bytes untouched, whatever the type.
// It returns void because ASSERT_EQ needs that; a failed assertion leaves this helper, not the
// test that called it.
void gravar(const std::string& chave, const std::string& nome, DWORD tipo, const void* dados,
            DWORD tamanho) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win32::Largo(chave).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, win32::Largo(nome).c_str(), 0, tipo, static_cast<const BYTE*>(dados),
                           tamanho),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The stored form: the path in quotes and the terminating NUL.
std::wstring entreAspasComNulo(std::wstring_view caminho) {
  // The NUL goes in through the counted constructor: appended as a literal it would read as an
  // empty string and add nothing.
  return L"\"" + std::wstring(caminho) + L"\"" + std::wstring(1, L'\0');
}

// With comNulo the size also covers the NUL that c_str() keeps after the text. For the 8
// characters of C:\a.exe that is 18 bytes with it and 16 without.
void gravarTexto(const std::string& chave, const std::string& nome, DWORD tipo,
                 const std::wstring& texto, bool comNulo = true) {
  gravar(chave, nome, tipo, texto.c_str(),
         static_cast<DWORD>((texto.size() + (comNulo ? 1 : 0)) * sizeof(wchar_t)));
}

TEST(AutostartWindows, ValorREG_SZComOCaminhoEntreAspas) {
  teste::LocalDeTeste local;
  const fs::path programa = teste::LocalDeTeste::Instalado("João Silva");
  local.Programa(programa);
  ASSERT_TRUE(Habilitar(local.Onde()));
  auto v = lerValor(local.Onde().chave, "ZunaroPontoAgente");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tipo, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(v->texto, entreAspasComNulo(programa.native())) << "aspas em volta e o NUL final";
  // The reader gives the text with its quotes but without the final NUL that the raw value
  // carries.
  EXPECT_EQ(ValorRegistrado(local.Onde()), "\"" + win32::Texto(programa) + "\"");
}

TEST(AutostartWindows, EstaHabilitadoSoComTextoNaoVazio) {
  teste::LocalDeTeste local;
  const std::string& chave = local.Onde().chave;
  const std::string nome = "ZunaroPontoAgente";
  EXPECT_FALSE(EstaHabilitado(local.Onde())) << "sem chave";
  // Another value makes the key exist, which separates "no key" from "key without our value".
  gravarTexto(chave, "Outro", REG_SZ, L"\"C:\\outro.exe\"");
  EXPECT_FALSE(EstaHabilitado(local.Onde())) << "chave sem o valor";

  struct Caso {
    const char* nome;
    DWORD tipo;
    std::wstring texto;
    bool comNulo;
    bool esperado;
  };
  // Each case overwrites the same value, so none needs a cleanup before the next. The REG_MULTI_SZ
  // text has 9 characters, the last a NUL; comNulo adds a second, the double NUL that ends such a
  // list. It is refused for its type, not for being empty.
  const std::vector<Caso> casos = {
      {"texto vazio", REG_SZ, L"", true, false},
      {"texto vazio sem NUL", REG_SZ, L"", false, false},
      {"aponta para outro programa", REG_SZ, L"\"D:\\outro\\agente.exe\"", true, true},
      {"texto sem NUL final", REG_SZ, L"C:\\a.exe", false, true},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, L"%ProgramFiles%\\Zunaro\\a.exe", true, true},
      {"REG_MULTI_SZ nao e texto", REG_MULTI_SZ, std::wstring(L"C:\\a.exe\0", 9), true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    gravarTexto(chave, nome, c.tipo, c.texto, c.comNulo);
    EXPECT_EQ(EstaHabilitado(local.Onde()), c.esperado);
  }
  const DWORD numero = 1;
  gravar(chave, nome, REG_DWORD, &numero, sizeof numero);
  EXPECT_FALSE(EstaHabilitado(local.Onde())) << "REG_DWORD";

  // An empty value is taken as not registered, and Habilitar writes over it.
  gravarTexto(chave, nome, REG_SZ, L"");
  ASSERT_TRUE(Habilitar(local.Onde()));
  EXPECT_TRUE(EstaHabilitado(local.Onde()));
}

TEST(AutostartWindows, ChaveQueNaoAbreEErroComOTextoDoSistema) {
  teste::LocalDeTeste local;
  Locais locais = local.Onde();
  // A key name part longer than the registry allows (255 characters).
  locais.chave = local.Onde().chave + "\\" + std::string(300, 'x');
  auto s = Habilitar(locais);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("abrir chave de inicialização automática: "))
      << s.error().Mensagem();
  ASSERT_NE(s.error().Causa(), nullptr);
  // The system's own code stays reachable as the cause, beneath the phrase that tells which step
  // failed.
  EXPECT_EQ(s.error().Causa()->Codigo().category(), win32::Categoria());
  EXPECT_FALSE(EstaHabilitado(locais));
  // Such a key cannot exist: the registry may call it missing (success) or
  // refuse the name; a refusal carries the open's phrase.
  auto d = Desabilitar(locais);
  if (!d) {
    EXPECT_TRUE(d.error().Mensagem().starts_with("abrir chave de inicialização automática: "))
        << d.error().Mensagem();
  }
}

// The real key and the running executable: what Explorer reads at logon.
TEST(AutostartWindows, FuncoesDoSistemaUsamAChaveRunEOExecutavelEmExecucao) {
  const std::string chave(kChaveRun);
  // Read before anything is written: this test works on the user's real key, and the earlier value
  // is put back at the end.
  auto antes = lerValor(chave, "ZunaroPontoAgente");
  ASSERT_TRUE(Habilitar());
  EXPECT_TRUE(EstaHabilitado());
  auto v = lerValor(chave, "ZunaroPontoAgente");
  ASSERT_TRUE(v);
  // Room for the longest path Windows supports, so the name is not cut short.
  std::vector<wchar_t> buf(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(v->texto, entreAspasComNulo(std::wstring_view(buf.data(), n)));
  ASSERT_TRUE(Desabilitar());
  EXPECT_FALSE(EstaHabilitado());
  EXPECT_FALSE(lerValor(chave, "ZunaroPontoAgente"));
  // The type and every stored character come back as they were, a final NUL included if there was
  // one. With no earlier value, Desabilitar has already left the key as it was found.
  if (antes) {
    gravar(chave, "ZunaroPontoAgente", antes->tipo, antes->texto.data(),
           static_cast<DWORD>(antes->texto.size() * sizeof(wchar_t)));
  }
}

}  // namespace
}  // namespace zunaro::autostart
