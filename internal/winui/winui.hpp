#pragma once
// What the user must see before the tray icon exists (and the tray's own
// failures): a modal message with an OK button.

#include <string_view>

namespace zunaro::winui {

// The title of every message the agent shows.
inline constexpr std::string_view kTitulo = "Zunaro Ponto Agente";

// Shows `texto` under `titulo` and returns once the user has dismissed it.
void MostrarMensagem(std::string_view titulo, std::string_view texto);

}  // namespace zunaro::winui
