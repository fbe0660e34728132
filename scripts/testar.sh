#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitizer preset
# (ASan+UBSan, warnings as errors) and runs every test, the fuzz-corpus
# replays included; then builds the ThreadSanitizer preset and runs the
# tests of our own threads (label tsan); then checks formatting. Exits
# non-zero on any failure. ZUNARO_PRESET=<preset> builds and tests that one
# preset only.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh

presets=${ZUNARO_PRESET:-asan-ubsan tsan}
for preset in $presets; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
done

bash scripts/verificar-formato.sh
