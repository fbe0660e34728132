#!/usr/bin/env bash
# The punch path, GET /status and the drain, each printed as a ratio against
# the bare thing (bench/desempenho). Builds the bench with the optimised
# preset ("release") and runs it, with the machine's load before and after:
# figures taken while other work runs are noisy, so compare ratios and repeat
# on a quiet machine.
#   bash bench/comparar.sh [marcar] [status] [dreno]
# Needs wrk, nginx and curl (scripts/instalar-dependencias.sh installs them).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
if [ ! -f build/release/build.ninja ]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release -j2 --target bench_desempenho >/dev/null
echo "carga antes:  $(uptime)"
echo "disco: $(findmnt -no SOURCE,FSTYPE,OPTIONS --target "${TMPDIR:-/tmp}")"
build/release/bench/desempenho/bench_desempenho "$@"
echo "carga depois: $(uptime)"
