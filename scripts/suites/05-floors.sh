#!/usr/bin/env bash
# The include floors of the plug-in and of the host's rooms, before anything
# is built; then the check on a copy of the sources with includes put in that
# the floors forbid (in the plug-in one from above and one past the floor
# below; one from above in each of host/, render/ and serve/, and one tool
# taking from the other), each of which it must report.
set -euo pipefail
bash scripts/check-floors.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r geodesy grid layers plugin host_common host render serve "$scratch"/
sed -i '1a #include "layers/one_zone_layer.h"' "$scratch/grid/coord_transform.cpp"
sed -i '1a #include "geodesy/utm_point.h"' "$scratch/layers/compositor.cpp"
sed -i '1a #include "host/sources/tile_store.h"' "$scratch/host/codecs/png_codec.cpp"
sed -i '1a #include "render/cli/exit_codes.h"' "$scratch/render/outputs/world_file.cpp"
sed -i '1a #include "serve/map/map_renderer.h"' "$scratch/serve/wms/capabilities.cpp"
sed -i '1a #include "serve/wms/wms_version.h"' "$scratch/render/cli/render_job.cpp"
if found=$(bash scripts/check-floors.sh "$scratch" 2>&1); then
  echo "check-floors passed a copy with forbidden includes"
  exit 1
fi
for expected in 'grid/coord_transform.cpp:2: includes layers/one_zone_layer.h' \
  'layers/compositor.cpp:2: includes geodesy/utm_point.h' \
  'host/codecs/png_codec.cpp:2: includes host/sources/tile_store.h' \
  'render/outputs/world_file.cpp:2: includes render/cli/exit_codes.h' \
  'serve/wms/capabilities.cpp:2: includes serve/map/map_renderer.h' \
  'render/cli/render_job.cpp:2: includes serve/wms/wms_version.h'; do
  if ! grep -qF "$expected" <<<"$found"; then
    printf 'check-floors missed "%s":\n%s\n' "$expected" "$found"
    exit 1
  fi
done
echo "floors: 7 passed, 0 failed"
