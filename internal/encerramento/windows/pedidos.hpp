#pragma once
// The stop requests on Windows, for Windows code that waits for them in a
// loop of its own (MsgWaitForMultipleObjects on the event) rather than
// through AguardarPedido, and for tests that deliver them.
//
// BloquearSinais sets up both roads a stop request takes on Windows:
// - a console control handler: Ctrl+C and Ctrl+Break (SIGINT), and the
//   console closing, the user logging off or the machine shutting down
//   (SIGTERM);
// - a hidden top-level window of its own thread (class kClasseJanela),
//   because a windowed program has no console and learns of the end of the
//   session only through WM_QUERYENDSESSION and WM_ENDSESSION, which reach
//   top-level windows and never message-only ones; WM_CLOSE, which
//   "taskkill" without /F posts, is a stop request too (SIGTERM).
// The session-end message and the console events end the process as soon as
// their handler returns, so those handlers never return: the process ends
// when the stop path ends it.

#include <string_view>

namespace zunaro::encerramento {

inline constexpr std::wstring_view kClasseJanela = L"ZunaroPontoAgente.Encerramento";

// A manual-reset event (a HANDLE), signalled once a stop request has
// arrived; null before BloquearSinais. Owned by the package: never close it.
void* EventoDePedido();

}  // namespace zunaro::encerramento
