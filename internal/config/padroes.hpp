#pragma once
// The agent's built-in settings, in one place: config.json is filled from
// here when a key is missing or the file is unusable, and the tray links to
// the developer's website.

#include <array>
#include <chrono>
#include <string_view>

namespace zunaro::config::padroes {

inline constexpr std::string_view kPorta = "47200";
inline constexpr std::string_view kBackendURL = "https://app.zunaro.com.br";
// The backend web application's origin first, then the maker's website.
inline constexpr std::array<std::string_view, 2> kOrigensPermitidas = {
    "https://app.zunaro.com.br",
    "https://www.morvedi.com.br",
};
inline constexpr bool kIniciarComWindows = true;
inline constexpr std::string_view kNivelLog = "info";

// The settings listener's fixed port (apart from the configured one) and
// how often the queue is sent while the agent runs.
inline constexpr std::string_view kPortaConfig = "47201";
inline constexpr std::chrono::seconds kPeriodoSincronizacao{60};

inline constexpr std::string_view kSiteDesenvolvedor = "https://www.morvedi.com.br";

}  // namespace zunaro::config::padroes
