#!/usr/bin/env bash
# Installs what the agent needs, from Debian's packages. Two sets:
#   bash scripts/instalar-dependencias.sh --executar   build and run the agent
#   bash scripts/instalar-dependencias.sh              build, run and test it all
#                                                      (Windows cross build, Wine,
#                                                      browser, benchmarks)
#   ... --fuzz                                         adds the fuzz preset's clang
# Idempotent: packages already present are left alone, so a second run costs
# one dpkg query.
set -euo pipefail

conjunto=testar
fuzz=0
for arg in "$@"; do
  case "$arg" in
  --executar) conjunto=executar ;;
  --fuzz) fuzz=1 ;;
  *)
    echo "instalar-dependencias: opção desconhecida: $arg" >&2
    exit 2
    ;;
  esac
done

# What building the agent, its window helper and its desktop module needs,
# and what the agent calls at run time.
pacotes=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config
  # libraries of the agent
  libboost1.81-dev libfmt-dev libssl-dev libcurl4-openssl-dev libnghttp2-dev
  libsecret-1-dev libglib2.0-dev
  # reader facility: headers at build time; the library is loaded at run time
  libfprint-2-dev
  # tray icon and menu (a StatusNotifier item, XEmbed where no host exists)
  libgtk-3-dev libayatana-appindicator3-dev
  # windows of the local pages (helper process); xdg-open for the browser
  # and the file manager
  libwebkit2gtk-4.1-dev xdg-utils
)

if [ "$conjunto" = testar ]; then
  pacotes+=(
    git clang lld libclang-rt-14-dev clang-format
    # icons from their SVGs (assets/icones/gerar.sh), .deb lint
    librsvg2-bin lintian
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    openssl curl python3 procps
    # desktop tests: virtual X server, XEmbed tray host, pointer and screenshots
    xvfb xauth trayer xdotool imagemagick
    # a private message bus for the stand-in login manager
    dbus-daemon
    # load generator and reference server of the local service benchmark
    wrk nginx-light
    # HTTP/2 clients of the API listener's tests and its h2load benchmark
    nghttp2-client
    # browser tests (headless, driven by playwright-core from npm)
    chromium nodejs
    # Windows cross build: MinGW-w64 (POSIX threads, for std::thread and
    # friends), its zlib, and Debian's source packages of the libraries that
    # scripts/dependencias-windows.sh builds for it; Wine runs the tests.
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev dpkg-dev
    wine wine64
    # the per-user Windows installer (an MSI made by wixl) and its table checks
    wixl msitools
  )
fi

# clang 16 with libc++ 16, whose std::expected clang can compile (libstdc++
# 12's needs newer concepts support).
if [ "$fuzz" -eq 1 ]; then
  pacotes+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# npm comes with the machine's Node.js where that is NodeSource's build; on a
# plain Debian it is a package of its own (installing it beside NodeSource's
# nodejs would clash, so only when the command is missing).
fontes_src_novas=0
if [ "$conjunto" = testar ]; then
  if ! command -v npm >/dev/null 2>&1; then
    pacotes+=(npm)
  fi

  # `apt-get source` needs deb-src entries; Debian's images ship only binary
  # ones. Ours mirror the bookworm suites the machine already uses, in a file
  # of their own so the system's list is never rewritten.
  fontes_src=/etc/apt/sources.list.d/zunaro-fontes.sources
  if [ ! -f "$fontes_src" ]; then
    "${sudo_cmd[@]}" tee "$fontes_src" >/dev/null <<'FONTES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
FONTES
    fontes_src_novas=1
  fi
fi

faltando=()
for p in "${pacotes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltando+=("$p")
  fi
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#faltando[@]} -eq 0 ]; then
  if [ "$fontes_src_novas" -eq 1 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
  fi
  exit 0
fi

echo "instalando: ${faltando[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${faltando[@]}"
