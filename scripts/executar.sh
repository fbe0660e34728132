#!/usr/bin/env bash
# The run command: installs what building and running need (not the test
# tools), builds the agent, its window helper and its desktop module (the
# executar preset: optimised, no debug information, nothing else) and starts
# the agent in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh --executar
cmake --preset executar
cmake --build --preset executar -j "$(nproc)"
exec ./build/executar/zunaro-ponto-agente
