#pragma once
// The agent's direct uses of the desktop: modal message boxes, the embedded
// browser windows of the two local pages, and launches of the default
// browser and of the file manager.

#include <filesystem>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::winui {

// The title of every message the agent shows.
inline constexpr std::string_view kTitulo = "Zunaro Ponto Agente";

// Shows `texto` under `titulo` with the information icon and one OK button,
// and returns once the user has dismissed it. Callable from any thread; it
// blocks only the calling thread, and several boxes can be open at once. A
// text holding a NUL shows an empty message. Without any display the text
// goes to standard error instead.
void MostrarMensagem(std::string_view titulo, std::string_view texto);

// The tray owns the desktop toolkit's main loop. It calls
// LacoDaInterfaceIniciado on that loop's thread once the toolkit is set up
// and before (or while) the loop runs, and LacoDaInterfaceEncerrado on the
// same thread once the loop has returned. While the loop runs, boxes asked
// for from other threads are built on it; before and after, only the main
// thread can show a box (with a loop of its own).
void LacoDaInterfaceIniciado();
void LacoDaInterfaceEncerrado();

// Opens the window of `chave` showing `endereco`, or brings it back to the
// front (restored from minimised or maximised) when it is already open.
// Returns at once. Each window lives in a process of its own (Linux: the
// helper; Windows: Microsoft Edge in app mode), so the agent never loads the
// web engine; a key whose process is still starting is taken as open. Sizes
// are the window's outer size in pixels.
void abrirJanela(std::string_view chave, std::string_view titulo, std::string_view endereco,
                 unsigned largura, unsigned altura);

// The settings page and the reader test page.
void AbrirJanelaConfig();
void AbrirJanelaTestarBiometria();

// Hands a web address (http or https only) to the desktop's default browser,
// without waiting for it. A quote in it goes as %22.
Status AbrirURL(std::string_view endereco);

// Opens `pasta` in the desktop's file manager, without waiting for it.
Status AbrirPasta(const std::filesystem::path& pasta);

}  // namespace zunaro::winui
