#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitizer preset
# (ASan+UBSan, warnings as errors) and runs every test, the fuzz-corpus
# replays included, then checks formatting. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh

preset=${ZUNARO_PRESET:-asan-ubsan}
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"

bash scripts/verificar-formato.sh
