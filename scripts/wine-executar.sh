#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine and returns its exit
# status; the build's CMAKE_CROSSCOMPILING_EMULATOR, so ctest and GoogleTest's
# discovery go through it:
#   bash scripts/wine-executar.sh <pasta-do-prefixo-wine> <programa.exe> [argumentos...]
#   bash scripts/wine-executar.sh <pasta-do-prefixo-wine> --preparar   (only make the prefix)
# The Wine prefix is private to the build tree and made on first use (one
# maker at a time; the others wait). Programs running at once in one prefix
# share its wineserver, so ctest -j is fine.
set -euo pipefail
# A step that fails ends the run before the test prints anything: say which.
trap 'echo "wine-executar: falhou na linha $LINENO (estado $?)" >&2' ERR

if [ $# -lt 2 ]; then
  echo "uso: $0 <pasta-do-prefixo-wine> <programa.exe>|--preparar [argumentos...]" >&2
  exit 2
fi
prefixo=$(realpath -m "$1")
programa=$2
shift 2

export WINEPREFIX=$prefixo WINEARCH=win64 WINEDEBUG=-all
# No prompts to download Mono or Gecko: nothing here needs .NET or MSHTML.
# No crash debugger, see below.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# On an unhandled exception Wine starts a debugger: the AeDebug key's, or
# winedbg when none is named. Attached, winedbg can make a crashed program
# end as if nothing happened; and with Auto=0 Wine first asks "Do you wish to
# debug it?" in a message box, which on a display waits for a click that never
# comes. So: Auto=1 (never ask), no debugger named, and winedbg disabled, in
# the prefix and in the environment. A crash then ends the program at once
# with the exception's code.
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
# Windows need a graphics driver, and a test has no X display: Wine's null
# driver makes real top-level windows that nobody sees (the stop requests'
# hidden window hears WM_ENDSESSION, and "wineboot -e" delivers it).
# The marker holds the prefix's version: an older prefix is made again.
versao_prefixo=2
prefixo_pronto() {
  [ "$(cat "$prefixo/.zunaro-pronto" 2>/dev/null)" = "$versao_prefixo" ]
}
preparar_prefixo() {
  mkdir -p "$(dirname "$prefixo")"
  exec 8>"$prefixo.trava"
  flock 8
  if ! prefixo_pronto; then
    rm -rf "$prefixo"
    local log=$prefixo.criacao.log
    {
      wineboot -i &&
        wine reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f &&
        { wine reg delete "$aedebug" /v Debugger /f || true; } &&
        wine reg add 'HKCU\Software\Wine\DllOverrides' /v winedbg.exe /t REG_SZ /d '' /f &&
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f &&
        wineserver -w
    } >"$log" 2>&1 || {
      cat "$log" >&2
      echo "wine-executar: não foi possível criar o prefixo $prefixo" >&2
      exit 1
    }
    if wine reg query "$aedebug" /v Debugger >>"$log" 2>&1; then
      wineserver -w || true
      echo "wine-executar: o depurador de falhas continua registrado em $prefixo" >&2
      exit 1
    fi
    wineserver -w || true
    echo "$versao_prefixo" >"$prefixo/.zunaro-pronto"
  fi
  flock -u 8
  exec 8>&-
}
prefixo_pronto || preparar_prefixo
if [ "$programa" = "--preparar" ]; then
  exit 0
fi

# A run of one GoogleTest case (ctest's form: --gtest_filter=...) passes only
# when the program also printed GoogleTest's closing summary: a crash after
# the case, or an exit status Wine truncated to zero, must not pass.
caso_gtest=0
for a in "$@"; do
  case $a in --gtest_filter=*) caso_gtest=1 ;; esac
done

saida=$(mktemp)
trap 'rm -f "$saida"' EXIT
trap - ERR  # from here on every failure says its own words
# Windows programs end lines with CR LF; ctest and the discovery's parser
# expect LF.
# A program that ended in error before printing anything never ran: its
# wine met the prefix's server while it was exiting after the previous
# program (seen once in a few hundred starts). It is started once more.
for tentativa in 1 2; do
  set +e
  wine "$programa" "$@" 2> >(tr -d '\r' >&2) | tr -d '\r' | tee "$saida"
  estado=${PIPESTATUS[0]}
  set -e
  wait
  if [ "$estado" -eq 0 ] || [ -s "$saida" ] || [ "$tentativa" -eq 2 ]; then
    break
  fi
  echo "wine-executar: $(basename "$programa") terminou com o estado $estado sem escrever nada; de novo" >&2
  wineserver -w || true
done

if [ "$estado" -ne 0 ]; then
  echo "wine-executar: $(basename "$programa") terminou com o estado $estado" >&2
  exit "$estado"
fi
if [ "$caso_gtest" -eq 1 ] && ! grep -q '^\[  PASSED  \] [0-9]* tests\?\.' "$saida"; then
  echo "wine-executar: $(basename "$programa") terminou sem o resumo do GoogleTest" >&2
  exit 1
fi
