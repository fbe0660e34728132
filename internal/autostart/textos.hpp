#pragma once
// How the start-with-the-system setting is named where the agent runs; the
// words of each platform live in its own folder.

#if defined(_WIN32)
#include "autostart/windows/textos.hpp"
#else
#include "autostart/linux/textos.hpp"
#endif
