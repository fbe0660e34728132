#pragma once
// One agent per user session. The first agent holds an exclusive lock (a
// named mutex on Windows) for as long as it lives; the operating system
// drops it when the process ends, however it ends, so a crashed agent never
// blocks the next start.

namespace zunaro::singleinstance {

// True when this process may go on as the session's only agent; false when
// another live agent holds the lock. Any failure to set up the lock answers
// true: a broken guard must not keep the only agent from starting. Calling it
// again in a process that already holds the lock answers true.
//
// Linux: flock on "ZunaroPontoAgente.InstanciaUnica.lock" in the user's
// runtime folder (pastas::Execucao, $XDG_RUNTIME_DIR), or, when there is
// none, in /tmp/zunaro-ponto-agente-<uid> (a 0700 folder that must be ours
// and not a symbolic link).
// Windows: the named mutex "Local\ZunaroPontoAgente.InstanciaUnica" (see
// windows/singleinstance.hpp); the name is per logon session.
bool Garantir();

}  // namespace zunaro::singleinstance
