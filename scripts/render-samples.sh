#!/usr/bin/env bash
# Renders one sample image of each layer (sat, map, hybrid) with velkor-render
# and its synthetic tile source: no network needed beyond installing the
# Debian packages that are missing. Builds the plug-in and the tool first.
# Usage: scripts/render-samples.sh [FOLDER]   (default build/samples/images)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/samples/images}
scripts/install-deps.sh build render
cmake --preset samples >/dev/null
cmake --build --preset samples -j "${VELKOR_JOBS:-$(nproc)}"

# About 80 by 65 km of zone 33's far west: the kilometre grid of the
# provider's projection turns by some 8 degrees against north here, and the
# synthetic source's "no data" square (placeholder tiles) lies inside.
mkdir -p "$out"
for layer in sat map hybrid; do
  build/samples/bin/velkor-render --quiet --layer "$layer" --bbox 4.4,51.8,5.6,52.4 \
    --size 960x720 --out "$out/$layer.png"
done
dir=$(cd "$out" && pwd)
echo "Sample images (PNG, transparent over the no-data square, with world file and .aux.xml, EPSG:4326):"
for layer in sat map hybrid; do echo "  $dir/$layer.png"; done
