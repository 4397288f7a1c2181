#!/usr/bin/env bash
# Builds the release configuration with the benchmarks (in build/bench, or
# $VELKOR_BENCH_BUILD) and runs them:
#   bash bench/run.sh [benchmark options]   the Google Benchmark suite
#   bash bench/run.sh gdal [options]        the comparison with GDAL's warp
#   bash bench/run.sh png [options]         the PNG encoders side by side: both
#                                           tools' settings of today against the
#                                           tools' encoder
#   bash bench/run.sh render [options]      velkor-render on a 20,000 x 20,000
#                                           GeoTIFF, one thread and all cores,
#                                           flat and photographic tiles
#                                           (VELKOR_RENDER_BENCH_ARGS: more
#                                           options for the tool)
#   bash bench/run.sh paths [ROUNDS]        the completion on its SSE2 and
#                                           AVX2 paths, natively, with -m32
#                                           (build/bench-m32) and as the
#                                           Windows DLL's code under Wine
#                                           (build/bench-mingw)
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
if [[ ${1:-} == paths ]]; then
  shift
  scripts/install-deps.sh build m32 windows
  jobs=${VELKOR_JOBS:-$(nproc)}
  cmake --preset release -B "$build" -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target velkor_vector_paths >/dev/null
  cmake --preset m32 -B build/bench-m32 -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF \
    -DVELKOR_BUILD_BENCH=ON >/dev/null
  cmake --build build/bench-m32 -j "$jobs" --target velkor_vector_paths >/dev/null
  cmake --preset mingw-i686 -B build/bench-mingw -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_BENCH=ON \
    >/dev/null
  cmake --build build/bench-mingw -j "$jobs" --target velkor_vector_paths >/dev/null
  status=0
  "$build/bin/velkor_vector_paths" "$@" || status=$?
  build/bench-m32/bin/velkor_vector_paths "$@" || status=$?
  # A Wine prefix of the benchmark's own, as the Windows tests have theirs.
  export WINEPREFIX=$PWD/build/bench-mingw/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  [[ -d $WINEPREFIX ]] || wineboot -i
  wine build/bench-mingw/bin/velkor_vector_paths.exe "$@" || status=$?
  exit "$status"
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
