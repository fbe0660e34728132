#!/usr/bin/env bash
# The Windows cross build's test command: installs what is missing, builds the
# MinGW-w64 libraries (cached; see scripts/dependencias-windows.sh), builds
# the windows preset and runs its tests under Wine, then checks formatting
# (unless scripts/testar.sh, which checks it itself, runs this one).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh
bash scripts/dependencias-windows.sh

preset=${ZUNARO_PRESET_WINDOWS:-windows}
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"

if [ -z "${ZUNARO_FORMATO_CONFERIDO:-}" ]; then
  bash scripts/verificar-formato.sh
fi
