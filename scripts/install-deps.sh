#!/usr/bin/env bash
# Installs the Debian packages that the named areas need (files under
# scripts/deps/, one package a line), but only those still missing.
# Usage: scripts/install-deps.sh AREA...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

wanted=()
for area in "$@"; do
  list="$here/deps/$area.txt"
  [[ -f $list ]] || { echo "install-deps: no package list for '$area'" >&2; exit 2; }
  while read -r pkg _; do
    [[ -z $pkg || $pkg == \#* ]] && continue
    wanted+=("$pkg")
  done <"$list"
done

# A package counts as there when it is installed or an installed package
# provides it (Node.js builds that carry their own npm provide npm, and
# conflict with Debian's).
provided=$(dpkg-query -W -f='${Status}\t${Provides}\n' 2>/dev/null |
  sed -n 's/^install ok installed\t//p' | tr ',' '\n' | sed 's/ *(.*//; s/^ *//' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && continue
  grep -qxF "${pkg%:*}" <<<"$provided" && continue
  missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
for pkg in "${missing[@]}"; do
  if [[ $pkg == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
done
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
