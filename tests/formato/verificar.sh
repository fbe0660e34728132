#!/usr/bin/env bash
# scripts/verificar-formato.sh in three places of its own: a folder that is
# no checkout (must fail, saying why), a fresh clone of a small repository
# (must pass) and that clone with a badly formatted source (must fail).
#   verificar.sh <source folder>
set -euo pipefail
fontes=$1
for ferramenta in git clang-format; do
  if ! command -v "$ferramenta" >/dev/null; then
    echo "sem $ferramenta: verificação de formato não testada"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CEILING_DIRECTORIES=$tmp
falhas=0
falhar() {
  echo "FALHOU: $*"
  falhas=$((falhas + 1))
}

montar() {
  mkdir -p "$1/scripts"
  cp "$fontes/scripts/verificar-formato.sh" "$1/scripts/"
  cp "$fontes/.clang-format" "$1/"
  printf 'int dobro(int x) {\n  return 2 * x;\n}\n' >"$1/a.cpp"
}

# No checkout: git ls-files fails.
montar "$tmp/solto"
if saida=$(bash "$tmp/solto/scripts/verificar-formato.sh" 2>&1); then
  falhar "passou fora de um repositório: $saida"
elif [[ $saida != *"git ls-files falhou"* ]]; then
  falhar "falhou sem dizer por quê: $saida"
fi

# A fresh clone.
montar "$tmp/origem"
git -C "$tmp/origem" init -q
git -C "$tmp/origem" add -A
git -C "$tmp/origem" -c user.name=teste -c user.email=teste@exemplo.invalid commit -qm inicial
git clone -q "$tmp/origem" "$tmp/clone"
if ! saida=$(bash "$tmp/clone/scripts/verificar-formato.sh" 2>&1); then
  falhar "falhou num clone novo: $saida"
elif [[ $saida != *"formato: 1 arquivos conferidos"* ]]; then
  falhar "não conferiu o fonte do clone: $saida"
fi

# The check still bites in the clone.
printf 'int  metade(int x){return x/2;}\n' >"$tmp/clone/b.cpp"
git -C "$tmp/clone" add b.cpp
if saida=$(bash "$tmp/clone/scripts/verificar-formato.sh" 2>&1); then
  falhar "aceitou um fonte mal formatado: $saida"
fi

[ "$falhas" -eq 0 ] && echo "ok"
exit "$falhas"
