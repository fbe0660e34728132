#pragma once
// The desktop module: everything of the agent that needs GTK (the tray's
// icon and menu, the message boxes) lives in a shared object of its own,
// installed in the agent's private folder (pasta_privada.hpp) and opened only where there is a
// display. A headless agent then never maps GTK, cairo, pango, AppIndicator and the libraries under
// them. This header is the whole contract between the two; both sides are built from one tree, so
// C++ types may cross it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::tray {
class Camada;
}

namespace zunaro::winui::tela {

// The module's file name, in the agent's private folder.
inline constexpr std::string_view kArquivoModulo = "zunaro-ponto-agente-tela.so";
// The exported entry of the module.
inline constexpr const char* kSimboloEntrada = "zunaro_tela_interface";
// Raised whenever the table below changes: a module of another build is
// refused rather than called through the wrong table.
inline constexpr std::uint32_t kVersaoInterface = 1;

struct Interface {
  std::uint32_t versao;
  std::uint32_t tamanho;  // sizeof(Interface) as the module saw it
  // The tray layer; null with `erro` filled when the display cannot be opened.
  tray::Camada* (*criarBandeja)(std::function<void()> lacoIniciado,
                                std::function<void()> lacoEncerrado, std::string& erro);
  // See winui::MostrarMensagem; the module falls back to standard error.
  void (*mostrarMensagem)(std::string_view titulo, std::string_view texto);
  void (*lacoIniciado)();
  void (*lacoEncerrado)();
};

using Entrada = const Interface* (*)();

// Whether the session has a display at all (X11 or Wayland); without one the
// module is not even opened.
bool HaTela();

// The module beside the running executable, opened on the first call; the
// same answer afterwards. Never found through the library search path or
// the working folder.
Resultado<const Interface*> Modulo();

// The module at `arquivo` instead, for tests that run outside the build's
// top folder; only before the first Modulo() and only once.
Resultado<const Interface*> UsarModulo(const std::filesystem::path& arquivo);

// The module if it has already been opened, else null; never opens it.
const Interface* ModuloAberto();

}  // namespace zunaro::winui::tela
