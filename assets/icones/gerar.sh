#!/usr/bin/env bash
# Renders the icon sources into the PNG sizes that the agent embeds and the
# package installs. The PNGs are committed, so a build never needs librsvg;
# run this again after changing an SVG (needs rsvg-convert, Debian librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p png

# The application icon is also the notification-area image: every size that
# a panel, a menu or the icon theme may ask for.
for t in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$t" -h "$t" -o "png/aplicacao-$t.png" aplicacao.svg
done
# Menu entries are drawn at 16 to 24 pixels; 32 and 48 serve scaled screens.
for nome in status configuracoes logs ajuda sobre site sair; do
  for t in 16 22 24 32 48; do
    rsvg-convert -w "$t" -h "$t" -o "png/$nome-$t.png" "$nome.svg"
  done
done
