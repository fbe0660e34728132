#pragma once
// The settings file the agent writes on its first start, byte for byte (no
// final line break).

#include <string_view>

namespace zunaro::apoio {

inline constexpr std::string_view kConfigPadrao = R"({
  "porta": "47200",
  "backend_url": "https://app.zunaro.com.br",
  "terminal_token": "",
  "origens_permitidas": [
    "https://app.zunaro.com.br",
    "https://www.morvedi.com.br"
  ],
  "iniciar_com_windows": true,
  "nivel_log": "info"
})";

}  // namespace zunaro::apoio
