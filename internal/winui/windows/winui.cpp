// Message boxes on Windows: user32's own box, with no owner window, on the
// calling thread. MessageBoxW runs a modal loop of its own, so any thread may
// show one and several can be open at once; there is no toolkit loop to
// hand them to, as there is on Linux.

#include <windows.h>

#include <string>
#include <string_view>

#include "erro/windows/win32.hpp"
#include "winui/winui.hpp"

namespace zunaro::winui {

namespace {

// An OK button (MB_OK, 0) and the information icon.
constexpr UINT kEstilo = MB_OK | MB_ICONINFORMATION;
static_assert(kEstilo == 0x40);

// Whether anybody can see a window of this process. Only the interactive
// window station ("WinSta0") is shown on a screen; a process started in a
// service's station would wait for ever on a box that nobody can close. When
// it cannot be told, the box is shown.
bool estacaoVisivel() {
  HWINSTA estacao = GetProcessWindowStation();
  if (estacao == nullptr) return true;
  USEROBJECTFLAGS flags{};
  if (!GetUserObjectInformationW(estacao, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The text where a box cannot be seen: standard error, when whoever started
// the process gave it one. As UTF-8 bytes, without the C runtime's text mode.
void paraErroPadrao(std::string_view titulo, std::string_view texto) {
  HANDLE saida = GetStdHandle(STD_ERROR_HANDLE);
  if (saida == nullptr || saida == INVALID_HANDLE_VALUE) return;
  std::string linha;
  linha.append(titulo).append(": ").append(texto).append("\n");
  DWORD escritos = 0;
  (void)WriteFile(saida, linha.data(), static_cast<DWORD>(linha.size()), &escritos, nullptr);
}

bool temNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

// Boxes need no loop of the tray's: nothing to note.
void LacoDaInterfaceIniciado() {}
void LacoDaInterfaceEncerrado() {}

void MostrarMensagem(std::string_view titulo, std::string_view texto) {
  // A text that holds a NUL cannot be handed over as one: a null pointer
  // instead, which is an empty message, or the system's default caption.
  const bool comTitulo = !temNul(titulo);
  const bool comTexto = !temNul(texto);
  if (!estacaoVisivel()) {
    paraErroPadrao(comTitulo ? titulo : titulo.substr(0, titulo.find('\0')),
                   comTexto ? texto : std::string_view());
    return;
  }
  const std::wstring t = comTitulo ? win32::Largo(titulo) : std::wstring();
  const std::wstring m = comTexto ? win32::Largo(texto) : std::wstring();
  (void)MessageBoxW(nullptr, comTexto ? m.c_str() : nullptr, comTitulo ? t.c_str() : nullptr,
                    kEstilo);
}

}  // namespace zunaro::winui
