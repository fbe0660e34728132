#pragma once
// The user-facing texts that name the platform's reader facility, one file per
// platform.

#if defined(_WIN32)
#include "leitores/textos_windows.hpp"
#else
#include "leitores/textos_linux.hpp"
#endif
