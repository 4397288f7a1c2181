#!/usr/bin/env bash
# The plug-in's include floors, before anything is built; then the check on a
# copy of the sources with two includes put in that the floors forbid (one
# from above, one past the floor below), each of which it must report.
set -euo pipefail
bash scripts/check-floors.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r geodesy grid layers plugin "$scratch"/
sed -i '1a #include "layers/one_zone_layer.h"' "$scratch/grid/coord_transform.cpp"
sed -i '1a #include "geodesy/utm_point.h"' "$scratch/layers/compositor.cpp"
if found=$(bash scripts/check-floors.sh "$scratch" 2>&1); then
  echo "check-floors passed a copy with forbidden includes"
  exit 1
fi
for expected in 'grid/coord_transform.cpp:2: includes layers/one_zone_layer.h' \
  'layers/compositor.cpp:2: includes geodesy/utm_point.h'; do
  if ! grep -qF "$expected" <<<"$found"; then
    printf 'check-floors missed "%s":\n%s\n' "$expected" "$found"
    exit 1
  fi
done
echo "floors: 3 passed, 0 failed"
