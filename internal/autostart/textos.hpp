#pragma once
// How the start-with-the-system setting is named where the agent runs.

#if defined(_WIN32)
#include "autostart/textos_windows.hpp"
#else
#include "autostart/textos_linux.hpp"
#endif
