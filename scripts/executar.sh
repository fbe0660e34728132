#!/usr/bin/env bash
# The run command: installs what is missing, builds the release preset and
# starts the agent in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec ./build/release/zunaro-ponto-agente
