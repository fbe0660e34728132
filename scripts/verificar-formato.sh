#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what clang-format makes of it.
# git gives the list of sources; when it cannot (no checkout, a repository
# git refuses to read) the check fails instead of passing with nothing
# checked.
set -euo pipefail
cd "$(dirname "$0")/.."
lista=$(mktemp)
trap 'rm -f "$lista"' EXIT
if ! git ls-files -z -- '*.cpp' '*.hpp' '*.h' >"$lista"; then
  echo "formato: git ls-files falhou em $PWD; nenhum arquivo conferido" >&2
  exit 1
fi
mapfile -d '' -t fontes <"$lista"
if [ ${#fontes[@]} -eq 0 ]; then
  echo "formato: git não listou nenhum fonte C++ em $PWD; nenhum arquivo conferido" >&2
  exit 1
fi
clang-format --dry-run --Werror "${fontes[@]}"
echo "formato: ${#fontes[@]} arquivos conferidos"
