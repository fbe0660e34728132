#!/usr/bin/env python3
"""What the built agent.exe is, read from the file with MinGW's binutils:
a GUI-subsystem program that imports at start only DLLs that Windows always
maps from its system folder (the C++ runtime, OpenSSL, curl and nghttp2
linked in; other system DLLs delayed, cmake/BibliotecasDoSistema.cmake),
with its icon, manifest and version block.

    executavel.py <zunaro-ponto-agente.exe> <objdump> <windres>
"""

import re
import subprocess
import sys

# The known DLLs of Windows 10 and 11 (x64): the values of
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs, which
# the loader maps from the system folder and never looks for beside the
# program ("Dynamic-link library search order", learn.microsoft.com,
# windows/win32/dlls/dynamic-link-library-search-order). The list is the one
# both versions ship (the WOW64 entries left out: they serve 32-bit
# programs); docs/verificacao-windows.md has it checked on a real machine.
# ntdll.dll is mapped into every process before any import is read.
CONHECIDAS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
    "ntdll.dll",
}


def main(exe, objdump, windres):
    cabecalho = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True)
    falhas = []
    dlls = re.findall(r"DLL Name: (\S+)", cabecalho.stdout)
    fora = sorted(d for d in dlls if d.lower() not in CONHECIDAS)
    if not dlls or fora:
        falhas.append(
            "DLLs importadas na partida que o Windows procuraria ao lado do programa "
            f"(atrase-as em cmake/BibliotecasDoSistema.cmake): {fora or 'nenhuma importação'}"
        )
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
