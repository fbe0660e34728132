#!/usr/bin/env bash
# The run command: installs what building and running need (not the test
# tools), builds the release preset's agent, its window helper and its
# desktop module, and starts the agent in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh --executar
cmake --preset release
cmake --build --preset release -j "$(nproc)" \
  --target zunaro-ponto-agente zunaro-ponto-agente-janela zunaro-ponto-agente-tela
exec ./build/release/zunaro-ponto-agente
