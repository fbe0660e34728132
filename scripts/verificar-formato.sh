#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t fontes < <(git ls-files '*.cpp' '*.hpp' '*.h' 2>/dev/null || true)
[ ${#fontes[@]} -eq 0 ] && exit 0
clang-format --dry-run --Werror "${fontes[@]}"
echo "formato: ${#fontes[@]} arquivos conferidos"
