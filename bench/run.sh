#!/usr/bin/env bash
# Builds the release configuration with the benchmarks (in build/bench, or
# $VELKOR_BENCH_BUILD) and runs them:
#   bash bench/run.sh [benchmark options]   the Google Benchmark suite
#   bash bench/run.sh gdal [options]        the comparison with GDAL's warp
#   bash bench/run.sh png [options]         the PNG encoders side by side: both
#                                           tools' settings of today against the
#                                           libdeflate encoder
#   bash bench/run.sh render [options]      velkor-render on a 20,000 x 20,000
#                                           GeoTIFF, one thread and all cores,
#                                           flat and photographic tiles
#                                           (VELKOR_RENDER_BENCH_ARGS: more
#                                           options for the tool)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELKOR_BENCH_BUILD:-build/bench}
if [[ ${1:-} == png ]]; then
  shift
  scripts/install-deps.sh build bench render
  cmake --preset release -B "$build" -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velkor_png_bench >/dev/null
  exec "$build/bin/velkor_png_bench" "$@"
fi
if [[ ${1:-} == render ]]; then
  shift
  scripts/install-deps.sh build bench render
  cmake --preset release -B "$build" -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velkor_render_bench >/dev/null
  exec "$build/bin/velkor_render_bench" "$@"
fi
scripts/install-deps.sh build bench
cmake --preset release -B "$build" -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target velkor_bench velkor_compose_timing >/dev/null
if [[ ${1:-} == gdal ]]; then
  shift
  # Debian's interpreter: the GDAL bindings are installed for it.
  exec /usr/bin/python3 bench/gdal_compare.py --tool "$build/bin/velkor_compose_timing" "$@"
fi
exec "$build/bin/velkor_bench" "$@"
