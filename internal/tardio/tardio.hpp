#pragma once
// Libraries that the idle agent does not need, loaded the first time they
// are used instead of at start-up (Linux). libcurl and the thirty libraries
// under it (GnuTLS, Kerberos, LDAP, SSH, ...) cost some 4 MB resident and a
// good part of the start-up's dynamic linking, yet an agent with nothing to
// deliver never sends a request.
//
// The agent's executable takes linux/curl.cpp as one of its own objects: it
// defines the few libcurl functions the agent calls, each loading libcurl on
// its first call, so the executable no longer needs it at start (it links
// with --as-needed). Everything else links libcurl as usual.

namespace zunaro::tardio {

// Whether libcurl has been loaded (by a request, or by anything else).
bool CurlCarregada();

}  // namespace zunaro::tardio
