#!/usr/bin/env bash
# Builds the .deb from a build folder into a temporary folder, checks what it
# installs, and runs lintian on it: errors fail, warnings are shown.
#   verificar.sh <build folder>
set -euo pipefail
build=$1
for ferramenta in cpack dpkg-deb lintian; do
  if ! command -v "$ferramenta" >/dev/null; then
    echo "sem $ferramenta: pacote não verificado"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  exit 1
fi
deb=$(ls "$tmp"/*.deb)
echo "pacote: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

conteudo=$(dpkg-deb -c "$deb" | awk '{print $6}')
falhou=0
esperados=(
  ./usr/bin/zunaro-ponto-agente
  ./usr/libexec/zunaro-ponto-agente/zunaro-ponto-agente-janela
  ./usr/libexec/zunaro-ponto-agente/zunaro-ponto-agente-tela.so
  ./usr/share/applications/zunaro-ponto-agente.desktop
  ./usr/share/icons/hicolor/scalable/apps/zunaro-ponto-agente.svg
  ./usr/share/doc/zunaro-ponto-agente/copyright
  ./usr/share/doc/zunaro-ponto-agente/changelog.gz
  ./usr/share/man/man1/zunaro-ponto-agente.1.gz
)
for t in 16 22 24 32 48 64 128 256; do
  esperados+=("./usr/share/icons/hicolor/${t}x${t}/apps/zunaro-ponto-agente.png")
done
for f in "${esperados[@]}"; do
  if ! grep -qxF "$f" <<<"$conteudo"; then
    echo "falta no pacote: $f"
    falhou=1
  fi
done
# On the search path only the agent: its module and window helper are its
# own, in its private folder.
em_bin=$(grep -E '^\./usr/bin/.' <<<"$conteudo" || true)
if [ "$em_bin" != "./usr/bin/zunaro-ponto-agente" ]; then
  echo "em /usr/bin deveria estar só o agente:"
  echo "$em_bin"
  falhou=1
fi
# Libraries the agent loads only on first use are invisible to the
# shared-library scan; the package must still bring them.
depende=$(dpkg-deb -f "$deb" Depends)
for d in libcurl4 libsecret-1-0; do
  if ! grep -qE "(^|, )$d( |,|$)" <<<"$depende"; then
    echo "falta nas dependências: $d ($depende)"
    falhou=1
  fi
done
# Starting with the session is each user's choice, made in the agent's menu.
if grep -q '^\./etc/' <<<"$conteudo"; then
  echo "o pacote instala em /etc:"
  grep '^\./etc/' <<<"$conteudo"
  falhou=1
fi

# lintian refuses nothing for running as root, but says so; keep its tags only.
saida=$(lintian --fail-on none --no-tag-display-limit "$deb" 2>&1 || true)
erros=$(grep -E '^E: ' <<<"$saida" || true)
avisos=$(grep -E '^W: ' <<<"$saida" || true)
if [ -n "$avisos" ]; then
  echo "lintian, avisos:"
  echo "$avisos"
fi
if [ -n "$erros" ]; then
  echo "lintian, erros:"
  echo "$erros"
  falhou=1
fi
if [ "$falhou" -eq 0 ]; then echo "pacote ok"; fi
exit "$falhou"
