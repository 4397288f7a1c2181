#!/usr/bin/env bash
# The plug-in's include floors, before anything is built; then the check on a
# copy of the sources with an upward include put in, which it must refuse.
set -euo pipefail
bash scripts/check-floors.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r geodesy grid layers plugin "$scratch"/
sed -i '1a #include "layers/one_zone_layer.h"' "$scratch/grid/coord_transform.cpp"
if found=$(bash scripts/check-floors.sh "$scratch" 2>&1); then
  echo "check-floors let grid/ include layers/one_zone_layer.h"
  exit 1
fi
if ! grep -q '^grid/coord_transform.cpp:2: includes layers/one_zone_layer.h' <<<"$found"; then
  printf 'check-floors refused the copy for another reason:\n%s\n' "$found"
  exit 1
fi
echo "floors: 2 passed, 0 failed"
