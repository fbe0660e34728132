#pragma once
// What the agent and its window helper (zunaro-ponto-agente-janela) agree on.
// The helper is started as
//   zunaro-ponto-agente-janela <title> <address> <width> <height>
// with a socket as its standard input: each kComandoTrazer byte asks it to
// bring its window back to the front, and the end of that stream (the agent
// has gone) closes the window.

namespace zunaro::winui {

inline constexpr const char* kNomeAuxiliar = "zunaro-ponto-agente-janela";
inline constexpr char kComandoTrazer = 'r';

// Exit statuses of the helper.
inline constexpr int kSaidaFechada = 0;       // the user closed the window
inline constexpr int kSaidaArgumentos = 2;    // bad command line
inline constexpr int kSaidaSemNavegador = 3;  // the web view cannot be created
inline constexpr int kSaidaSemTela = 4;       // no display to open a window on

}  // namespace zunaro::winui
