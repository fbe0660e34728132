#!/usr/bin/env bash
# The agent as a resident process, in one run: idle memory without a display
# and with the tray up (no window open), and the time from its start until
# both listeners answer, each as an absolute figure and as a ratio to its
# goal. Builds the optimised preset first.
#   bash bench/residente.sh [--sem-construir] [--rodadas N]
# Runs in a network namespace of its own when it can (root, unshare), so the
# agent's fixed ports do not meet another agent's; needs Xvfb, trayer and
# xdotool for the tray's row.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build="$raiz/build/release"
construir=1
rodadas=7
while [ $# -gt 0 ]; do
  case $1 in
    --sem-construir) construir=0 ;;
    --rodadas) rodadas=$2; shift ;;
    *) echo "uso: $0 [--sem-construir] [--rodadas N]" >&2; exit 2 ;;
  esac
  shift
done

if [ "${ZUNARO_RESIDENTE_NS:-}" != 1 ]; then
  if [ $construir = 1 ]; then
    (cd "$raiz" && cmake --preset release >/dev/null &&
      cmake --build --preset release -j2 --target zunaro-ponto-agente zunaro-ponto-agente-tela \
        bench_residente bench_memoria >/dev/null)
  fi
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
    exec env ZUNARO_RESIDENTE_NS=1 unshare -n bash "$0" --sem-construir --rodadas "$rodadas"
  fi
  echo "aviso: sem namespace de rede próprio; as portas 47200 e 47201 devem estar livres" >&2
else
  ip link set lo up
fi

echo "máquina: $(nproc) núcleos, carga $(cut -d' ' -f1-3 /proc/loadavg)"
saida=$("$build/bench/residente/bench_residente" --rodadas "$rodadas")
echo "$saida" | grep -v '^LINHA '
bandeja=$("$build/bench/memoria/bench_memoria" --rodadas 3)
echo "$bandeja" | grep -E '^(rodada|mediana)'

valor() { echo "$saida" | awk -v k="$1" '$1 == "LINHA" && $2 == k {print $3}'; }
sem_tela=$(valor memoria_sem_tela_mb)
inicio=$(valor inicio_ms)
com_bandeja=$(echo "$bandeja" | awk '/^mediana/ {for (i = 1; i < NF; i++) if ($i == "VmRSS") printf "%.2f", $(i + 1) / 1024}')

echo "carga ao fim: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-58s %10s %8s %12s\n' "figura" "medida" "meta" "medida/meta"
linha() { awk -v n="$1" -v v="$2" -v u="$3" -v m="$4" \
  'BEGIN { printf "%-58s %7.1f %-2s %5g %-2s %9.2fx\n", n, v, u, m, u, v / m }'; }
linha "memória residente ociosa, sem tela (VmRSS)" "$sem_tela" MB 10
linha "memória residente ociosa, bandeja sem janela (VmRSS)" "$com_bandeja" MB 25
linha "início até as duas portas responderem (cert. no disco)" "$inicio" ms 100
