#pragma once
// The Windows guard: a named mutex in the session's own namespace ("Local\"),
// so each logon session runs one agent. The agent never owns the mutex; it
// keeps a handle to it open until the process ends, and the name exists
// exactly as long as some handle does.

#include <string_view>

namespace zunaro::singleinstance {

inline constexpr std::string_view kNomeMutex = "Local\\ZunaroPontoAgente.InstanciaUnica";

// Garantir() with another mutex name (UTF-8), for tests that must not meet
// a real agent. Same answers as Garantir.
bool Garantir(std::string_view nomeMutex);

}  // namespace zunaro::singleinstance
