#pragma once
// Libraries loaded the first time they are used instead of at start-up, and
// only from where they belong.
//
// Linux: libraries that the idle agent does not need. libcurl and the thirty
// libraries under it (GnuTLS, Kerberos, LDAP, SSH, ...) cost some 4 MB
// resident and a good part of the start-up's dynamic linking, yet an agent
// with nothing to deliver never sends a request. The agent's executable
// takes linux/curl.cpp as one of its own objects: it defines the few libcurl
// functions the agent calls, each loading libcurl on its first call, so the
// executable no longer needs it at start (it links with --as-needed).
// Everything else links libcurl as usual.
//
// Windows: a DLL is looked for beside the executable before the system
// folder, so whoever can write a file there (a downloads folder, a shared
// install folder) could have the agent run a DLL of theirs under the same
// name as a system one. The executable imports at start only the DLLs that
// Windows always maps from the system folder (its KnownDLLs); every other
// system DLL (iphlpapi, crypt32, bcrypt, ...) is imported delayed, through
// import libraries of the build's own (cmake/BibliotecasDoSistema.cmake),
// and loaded on first call from the system folder only (windows/sistema.cpp).

#include "erro/erro.hpp"

namespace zunaro::tardio {

// Whether libcurl has been loaded (by a request, or by anything else). Linux.
bool CurlCarregada();

// From this call on, a library that any code of the process loads by name
// comes from the system folder only (Windows: SetDefaultDllDirectories with
// the system folder alone), never from the executable's folder, the working
// folder or PATH. First thing in main, before anything can load one. Linux
// has nothing to do: its loader never looks beside the executable or in the
// working folder unless the executable's RUNPATH says so, and the installed agent has none.
Status BibliotecasSoDoSistema();

}  // namespace zunaro::tardio
