#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitizer preset
# (ASan+UBSan, warnings as errors) and runs every test, the fuzz-corpus
# replays included; then builds the ThreadSanitizer preset and runs the
# tests of our own threads (label tsan); then checks formatting; then the
# Windows cross build and its tests under Wine (scripts/testar-windows.sh).
# Exits non-zero on any failure. ZUNARO_PRESET=<preset> builds and tests that
# one Linux preset only, without the Windows part.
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

# Linux first: it is the platform the developers run, and its failures say
# more. The Windows libraries are cached outside the clone, so only a cold
# machine pays for them.
if [ -z "${ZUNARO_PRESET:-}" ]; then
  ZUNARO_FORMATO_CONFERIDO=1 bash scripts/testar-windows.sh
fi
