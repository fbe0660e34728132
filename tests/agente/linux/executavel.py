#!/usr/bin/env python3
"""What the built agent executable needs from the system at start, read from
its dynamic section: nothing that only the desktop, the backend client or a
reader needs. Those libraries (GTK and its stack, libcurl and its TLS and
auth stack, libsecret, libfprint) are loaded on first use, so a headless
agent that never uses them never maps them.

    executavel.py <zunaro-ponto-agente> <readelf>
"""

import re
import subprocess
import sys

# Sonames of what is loaded later, never at start.
SO_NA_HORA = re.compile(
    r"^lib(curl|gtk|gdk|glib|gio|gobject|gmodule|secret|fprint|ayatana|appindicator|X11|xcb|"
    r"cairo|pango|harfbuzz|gnutls|gssapi|krb5|ldap|ssh2|rtmp|fmt)[-.]"
)


def main(executavel, readelf):
    dinamica = subprocess.run([readelf, "-d", executavel], capture_output=True, text=True,
                              check=True).stdout
    precisa = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dinamica)
    cedo = sorted(n for n in precisa if SO_NA_HORA.match(n))
    print("precisa:", ", ".join(precisa))
    if not precisa:
        print("FALHOU: nenhuma biblioteca listada (não é um executável dinâmico?)", file=sys.stderr)
        return 1
    if cedo:
        print("FALHOU: carregadas já no início:", ", ".join(cedo), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
