#pragma once
// The user-facing texts that name the platform's reader facility, one file per
// platform in its own folder.

#if defined(_WIN32)
#include "leitores/windows/textos.hpp"
#else
#include "leitores/linux/textos.hpp"
#endif
