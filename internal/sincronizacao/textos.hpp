#pragma once
// Log texts of the synchronization that are written in more than one place
// or checked by tests.

#include <string_view>

namespace zunaro::sincronizacao::textos {

// Without a terminal token nothing is sent: the backend would judge (and
// refuse) every punch on a token that is not there.
inline constexpr std::string_view kSemToken =
    "sincronização: agente não pareado (token do terminal vazio) — as marcações da fila "
    "aguardam o pareamento e não são enviadas";
inline constexpr std::string_view kPareado =
    "sincronização: agente pareado — envio das marcações da fila retomado";

}  // namespace zunaro::sincronizacao::textos
