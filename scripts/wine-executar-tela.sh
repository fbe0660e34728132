#!/usr/bin/env bash
# Like wine-executar.sh, for test programs that need a desktop: Wine's X11
# driver on a private Xvfb screen, in a prefix of their own. Wine's
# notification area is Explorer's system-tray window, which the null driver
# of the build's prefix does not give. One run per prefix at a time (the
# Explorer of a prefix belongs to the screen it started on); the prefix's
# Wine processes end with the run.
#   bash scripts/wine-executar-tela.sh <prefixo-base> <prefixo-tela> <programa.exe> [argumentos...]
# Listing GoogleTest's cases needs no screen: that goes to <prefixo-base>.
set -euo pipefail
# A step that fails ends the run before the test prints anything: say which.
trap 'echo "wine-executar-tela: falhou na linha $LINENO (estado $?)" >&2' ERR

if [ $# -lt 3 ]; then
  echo "uso: $0 <prefixo-base> <prefixo-tela> <programa.exe> [argumentos...]" >&2
  exit 2
fi
aqui=$(dirname "$0")
base=$1
prefixo=$(realpath -m "$2")
shift 2

for a in "$@"; do
  if [ "$a" = "--gtest_list_tests" ]; then
    exec bash "$aqui/wine-executar.sh" "$base" "$@"
  fi
done

bash "$aqui/wine-executar.sh" "$prefixo" --preparar
export WINEPREFIX=$prefixo WINEDEBUG=-all
if [ ! -e "$prefixo/.zunaro-x11" ]; then
  # Through wine-executar.sh, which starts a wine again when it met the
  # prefix's exiting server and ended at once without a word; what it said
  # is shown when it failed.
  registro=$prefixo.x11.log
  if ! bash "$aqui/wine-executar.sh" "$prefixo" reg add 'HKCU\Software\Wine\Drivers' /v Graphics \
    /t REG_SZ /d x11 /f >"$registro" 2>&1; then
    cat "$registro" >&2
    echo "wine-executar-tela: não foi possível escolher o driver x11 em $prefixo" >&2
    exit 1
  fi
  wineserver -w || true
  touch "$prefixo/.zunaro-x11"
fi

numero=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numero" >/dev/null 2>&1 &
xvfb=$!
encerrar() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$numero"
}
trap encerrar EXIT
for _ in $(seq 100); do
  [ -s "$numero" ] && break
  sleep 0.1
done
if [ ! -s "$numero" ]; then
  echo "wine-executar-tela: o Xvfb não começou" >&2
  exit 1
fi
export DISPLAY=:$(cat "$numero")
trap - ERR  # the program's own failure speaks for itself
set +e
bash "$aqui/wine-executar.sh" "$prefixo" "$@"
estado=$?
set -e
exit "$estado"
