#include <cstdio>

#include <fmt/format.h>

#include "winui/winui.hpp"

namespace zunaro::winui {

// No dialog on Linux yet: the text goes to standard error, where a terminal
// or the session's journal shows it.
void MostrarMensagem(std::string_view titulo, std::string_view texto) {
  fmt::print(stderr, "{}: {}\n", titulo, texto);
  std::fflush(stderr);
}

}  // namespace zunaro::winui
