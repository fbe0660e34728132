#!/usr/bin/env bash
# Builds the libraries of the Windows cross build (OpenSSL, nghttp2, curl,
# GoogleTest with gmock) from Debian's own source packages, static, for
# x86_64-w64-mingw32 with POSIX threads, into a prefix kept in a cache
# outside the clone:
#   ${ZUNARO_CACHE_WINDOWS:-${XDG_CACHE_HOME:-~/.cache}/zunaro-windows}/<chave>
# The key covers the source versions the archive offers, this script, the
# toolchain file and the compiler, so a second run with nothing changed only
# computes it. cmake/mingw-w64.cmake finds the prefix with --prefixo.
#
#   bash scripts/dependencias-windows.sh            build (or reuse) the prefix
#   bash scripts/dependencias-windows.sh --prefixo  print where it is; build nothing
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)

alvo=x86_64-w64-mingw32
pacotes=(openssl nghttp2 curl googletest)
cache=${ZUNARO_CACHE_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/zunaro-windows}
tarefas=${ZUNARO_TAREFAS:-$(nproc)}
# OpenSSL reads its configuration from OPENSSLDIR unless told not to, and
# would load engines and provider modules from ENGINESDIR and MODULESDIR.
# Their defaults lie below the build prefix, a Unix path that Windows reads
# as a folder on the current drive, which any local user may create. They
# go under System32 instead, where only an administrator can.
pasta_openssl='C:/Windows/System32/ZunaroPontoAgente'

falhar() {
  echo "dependencias-windows: $*" >&2
  exit 1
}

# Source versions of a package known to apt, newest first (Debian's order).
versoes() {
  local v lista=()
  while read -r v; do
    local i=${#lista[@]}
    lista+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${lista[i - 1]}" lt "$v"; do
      lista[i]=${lista[i - 1]}
      lista[i - 1]=$v
      i=$((i - 1))
    done
  done < <(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  [ ${#lista[@]} -gt 0 ] || return 1
  printf '%s\n' "${lista[@]}"
}

chave() {
  local p todas=""
  for p in "${pacotes[@]}"; do
    todas+="$p: $(versoes "$p" | tr '\n' ' ')"$'\n' ||
      falhar "apt não conhece as fontes de $p: rode scripts/instalar-dependencias.sh (entradas deb-src)"
  done
  {
    printf '%s' "$todas"
    # Comments and blank lines do not change what is built.
    grep -hv '^[[:space:]]*\(#.*\)\?$' "$raiz/scripts/dependencias-windows.sh" "$raiz/cmake/mingw-w64.cmake"
    "$alvo-gcc-posix" --version | head -n 1
    dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev g++-mingw-w64-x86-64-posix
  } | sha256sum | cut -c1-16
}

command -v "$alvo-g++-posix" >/dev/null || falhar "falta $alvo-g++-posix: rode scripts/instalar-dependencias.sh"
k=$(chave)
final=$cache/$k

if [ "${1:-}" = "--prefixo" ]; then
  echo "$final"
  exit 0
fi
[ $# -eq 0 ] || falhar "uso: $0 [--prefixo]"

if [ -f "$final/versoes.txt" ]; then
  echo "dependências do Windows prontas em $final"
  exit 0
fi

mkdir -p "$cache"
# Two work trees may ask for the same prefix at once: one builds, the other waits.
exec 9>"$cache/$k.trava"
flock 9
if [ -f "$final/versoes.txt" ]; then
  echo "dependências do Windows prontas em $final"
  exit 0
fi
rm -rf "$final"

obra=$(mktemp -d "$cache/$k.obra.XXXXXX")
# Kept after a failure, for its logs.
trap 'if [ $? -eq 0 ]; then rm -rf "$obra"; else echo "registros em $obra" >&2; fi' EXIT
# Installed with the final prefix written into .pc files and CMake packages,
# staged under DESTDIR, and moved into place only once all four are built.
destino=$obra/destino
palco=$destino$final
registro=$obra/versoes.txt

# Unpacks the newest source of a package that the archive serves whole
# (.dsc and Debian tarball), with Debian's patches applied. A newer version
# whose .dsc or Debian tarball the archive answers with 404 (seen on the
# security pocket) is passed over for the next: built without Debian's
# patches it would lack their security backports. Any other failure stops.
obter_fonte() {
  local pacote=$1 pasta=$2 v
  while read -r v; do
    local baixa=$obra/baixa-$pacote-${v//[^A-Za-z0-9.+-]/_}
    mkdir -p "$baixa"
    if (cd "$baixa" && apt-get source --download-only "$pacote=$v") >"$baixa.log" 2>&1 &&
      ls "$baixa"/*.dsc >/dev/null 2>&1; then
      dpkg-source --no-check -x "$baixa"/*.dsc "$pasta" >"$baixa.extrai.log" 2>&1 ||
        { cat "$baixa.extrai.log" >&2; falhar "dpkg-source falhou para $pacote $v"; }
      echo "$pacote $v" >>"$registro"
      echo "fonte: $pacote $v"
      return 0
    fi
    if grep -q '^E: Failed to fetch .*\.\(dsc\|debian\.tar\.[a-z]*\|diff\.gz\) *404' "$baixa.log" &&
      ! grep '^E: ' "$baixa.log" | grep -vq '\(404\|Failed to fetch some archives\)'; then
      echo "aviso: $pacote $v está incompleto no arquivo (.dsc ou tarball Debian: 404); usando a versão anterior" >&2
      continue
    fi
    cat "$baixa.log" >&2
    falhar "não foi possível baixar a fonte de $pacote $v"
  done < <(versoes "$pacote")
  falhar "nenhuma versão de $pacote está inteira no arquivo"
}

# CMake projects build with our own toolchain file: the same compiler, find
# root and pkg-config pinning as the agent's build.
cmake_mingw() {
  local fonte=$1 nome=$2
  shift 2
  cmake -S "$fonte" -B "$obra/build-$nome" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/mingw-w64.cmake" \
    -DZUNARO_DEPS_WINDOWS="$final" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$final" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$obra/$nome.configura.log" 2>&1 ||
    { tail -n 40 "$obra/$nome.configura.log" >&2; falhar "cmake de $nome falhou"; }
  cmake --build "$obra/build-$nome" -j "$tarefas" >"$obra/$nome.compila.log" 2>&1 ||
    { tail -n 40 "$obra/$nome.compila.log" >&2; falhar "compilação de $nome falhou"; }
  DESTDIR=$destino cmake --install "$obra/build-$nome" >"$obra/$nome.instala.log" 2>&1 ||
    { tail -n 40 "$obra/$nome.instala.log" >&2; falhar "instalação de $nome falhou"; }
}

inicio=$SECONDS
echo "compilando as dependências do Windows em $final ($tarefas tarefas)"

obter_fonte nghttp2 "$obra/nghttp2"
# Debian's security backport in 1.52 reads the monotonic clock through
# clock_gettime where it finds one, falling back on a function that it
# compiles only where GetTickCount64 is missing; winpthreads has both, and
# the library is left with an undefined symbol. Declaring clock_gettime
# absent takes its GetTickCount64 path, monotonic as well.
cmake_mingw "$obra/nghttp2" nghttp2 -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
  -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=
"$alvo-nm" -A "$palco/lib/libnghttp2.a" 2>/dev/null | grep -q ' U time_now_sec$' &&
  falhar "libnghttp2.a ainda deixa time_now_sec indefinida"
# A static nghttp2 on Windows needs NGHTTP2_STATICLIB in every user, or its
# header declares the functions as DLL imports.
sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DNGHTTP2_STATICLIB|' "$palco/lib/pkgconfig/libnghttp2.pc"
grep -q '^Cflags:.*-DNGHTTP2_STATICLIB' "$palco/lib/pkgconfig/libnghttp2.pc" ||
  falhar "libnghttp2.pc sem NGHTTP2_STATICLIB"
echo "nghttp2: $((SECONDS - inicio)) s"

# The backend client speaks HTTP/1.1 over TLS and verifies the backend with
# the Windows trust store: Schannel, HTTP only, gzip through MinGW's static
# zlib (as the Linux client accepts compressed answers), no HTTP/2, and no CA
# file or folder (those would be the build machine's).
obter_fonte curl "$obra/curl"
cmake_mingw "$obra/curl" curl -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DHTTP_ONLY=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
echo "curl: $((SECONDS - inicio)) s"

obter_fonte googletest "$obra/googletest"
cmake_mingw "$obra/googletest" googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
echo "googletest: $((SECONDS - inicio)) s"

obter_fonte openssl "$obra/openssl"
(
  cd "$obra/openssl"
  # Only the libraries: no shared objects, tests, legacy provider, engines
  # or loadable modules. CC is appended to the cross prefix.
  ./Configure mingw64 no-shared no-tests no-legacy no-engine no-module \
    --cross-compile-prefix="$alvo-" CC=gcc-posix \
    --prefix="$final" --libdir=lib >"$obra/openssl.configura.log" 2>&1 ||
    { tail -n 40 "$obra/openssl.configura.log" >&2; exit 1; }
  # Given on make's command line: Configure takes "C:/..." for a relative
  # path (by the build machine's rules) and would put the prefix before it.
  make -j "$tarefas" build_libs OPENSSLDIR="$pasta_openssl/ssl" \
    ENGINESDIR="$pasta_openssl/engines-3" MODULESDIR="$pasta_openssl/ossl-modules" \
    >"$obra/openssl.compila.log" 2>&1 ||
    { tail -n 40 "$obra/openssl.compila.log" >&2; exit 1; }
  # No folder of the build machine may be left in the library.
  strings -a libcrypto.a >"$obra/openssl.textos"
  if grep -qF "$final/" "$obra/openssl.textos"; then
    echo "libcrypto.a ainda cita $final" >&2
    exit 1
  fi
  grep -qxF "OPENSSLDIR: \"$pasta_openssl/ssl\"" "$obra/openssl.textos" ||
    { echo "OPENSSLDIR não ficou em $pasta_openssl/ssl" >&2; exit 1; }
  make install_dev DESTDIR="$destino" >"$obra/openssl.instala.log" 2>&1 ||
    { tail -n 40 "$obra/openssl.instala.log" >&2; exit 1; }
) || falhar "OpenSSL falhou"
echo "openssl: $((SECONDS - inicio)) s"

cp "$registro" "$palco/versoes.txt"
mv "$palco" "$final"
echo "dependências do Windows prontas em $final ($((SECONDS - inicio)) s)"
