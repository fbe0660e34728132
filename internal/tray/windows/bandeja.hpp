#pragma once
// What the Windows tray layer shows to the rest of the desktop: its hidden
// window's class (one window per layer, top-level so that it hears
// "TaskbarCreated" and the end of the session), the icon's id under that
// window, and the message the notification area sends it. Tests and tools
// that play the user's part find the layer through these.

#include <string_view>

namespace zunaro::tray::windows {

inline constexpr std::wstring_view kClasseJanela = L"ZunaroPontoAgente.Bandeja";
inline constexpr unsigned kIdIcone = 1;
// WM_APP + 1: the notification area's callback (NOTIFYICON_VERSION_4 form:
// the event in LOWORD(lParam), the anchor point in wParam).
inline constexpr unsigned kMensagemIcone = 0x8000 + 1;

}  // namespace zunaro::tray::windows
