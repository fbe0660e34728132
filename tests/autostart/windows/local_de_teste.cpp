/*
 * Gives one test a registration key of its own under HKEY_CURRENT_USER. The constructor puts a
 * randomly numbered key in locais_, ProgramaRegistrado splits the value found there as a command
 * line, and the destructor removes the key through Apagar.
 */
#include "autostart/local_de_teste.hpp"

#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <random>

#include "erro/windows/win32.hpp"

namespace zunaro::autostart::teste {

namespace fs = std::filesystem;

LocalDeTeste::LocalDeTeste() : programa_(std::make_shared<fs::path>(Instalado("Zunaro"))) {
  chave_ =
      "Software\\ZunaroPontoAgente.Testes\\" + std::to_string(std::random_device{}()) + "\\Run";
  locais_.executavel = [p = programa_]() -> Resultado<fs::path> { return *p; };
  locais_.chave = chave_;
}

LocalDeTeste::~LocalDeTeste() {
  Apagar();
}

fs::path LocalDeTeste::Instalado(const std::string& pasta) {
  return fs::path(L"C:\\Program Files") / win32::Caminho(pasta) / L"zunaro-ponto-agente.exe";
}

std::optional<std::string> LocalDeTeste::ProgramaRegistrado() const {
  auto valor = ValorRegistrado(locais_);
  if (!valor) return std::nullopt;
  // How Explorer splits a Run value: the command line's rules.
  int n = 0;
  // The array and its strings are one block released by LocalFree, so args[0] is converted before
  // that call.
  wchar_t** args = CommandLineToArgvW(win32::Largo(*valor).c_str(), &n);
  if (args == nullptr) return std::nullopt;
  std::optional<std::string> programa;
  if (n >= 1) programa = win32::Utf8(args[0]);
  LocalFree(args);
  return programa;
}

void LocalDeTeste::Apagar() {
  // The random key and its "Run" child; the shared parent stays.
  const std::wstring chave = win32::Largo(chave_);
  // RegDeleteKeyW refuses a key that has subkeys, so "Run" goes first and its numbered parent
  // second.
  RegDeleteKeyW(HKEY_CURRENT_USER, chave.c_str());
  // Cutting at the last backslash turns a path ending in \123\Run into one ending in \123.
  RegDeleteKeyW(HKEY_CURRENT_USER, chave.substr(0, chave.rfind(L'\\')).c_str());
}

bool LocalDeTeste::Existe() const {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::Largo(chave_).c_str(), 0, KEY_READ, &h) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(h);
  return true;
}

}  // namespace zunaro::autostart::teste
