#!/usr/bin/env python3
"""What the built agent.exe is, read from the file with MinGW's binutils:
a GUI-subsystem program that imports only DLLs of Windows itself (the C++
runtime, OpenSSL, curl and nghttp2 linked in), with its icon, manifest and
version block.

    executavel.py <zunaro-ponto-agente.exe> <objdump> <windres>
"""

import re
import subprocess
import sys

# DLLs every Windows 10 and 11 has in System32.
DO_SISTEMA = {
    "advapi32.dll", "bcrypt.dll", "crypt32.dll", "gdi32.dll", "iphlpapi.dll", "kernel32.dll",
    "msvcrt.dll", "mswsock.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll",
    "ws2_32.dll", "comdlg32.dll", "winspool.drv", "secur32.dll", "normaliz.dll", "wldap32.dll",
}


def main(exe, objdump, windres):
    cabecalho = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True)
    falhas = []
    dlls = re.findall(r"DLL Name: (\S+)", cabecalho.stdout)
    fora = sorted(d for d in dlls if d.lower() not in DO_SISTEMA)
    if not dlls or fora:
        falhas.append(f"DLLs que não são do Windows: {fora or 'nenhuma importação'}")
    if not re.search(r"^Subsystem\s+00000002", cabecalho.stdout, re.M):
        falhas.append("não é do subsistema gráfico (Windows GUI)")
    recursos = subprocess.run(
        [windres, "-i", exe, "-O", "rc"], capture_output=True, text=True, check=True
    ).stdout
    for nome, padrao in (
        ("ícone da aplicação", r"^1 14 /\* RT_GROUP_ICON \*/"),
        ("manifesto", r"^1 24 /\* RT_MANIFEST \*/"),
        ("versão", r'VALUE "FileVersion", "1\.0\.0\.0"'),
        ("produto", r'VALUE "ProductName", "Zunaro Ponto Agente"'),
        ("empresa", r'VALUE "CompanyName", "Morvedi"'),
    ):
        if not re.search(padrao, recursos, re.M):
            falhas.append(f"sem {nome} nos recursos")
    for f in falhas:
        print("FALHOU:", f, file=sys.stderr)
    print("importa:", ", ".join(dlls))
    return 1 if falhas else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
