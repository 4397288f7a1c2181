#!/usr/bin/env bash
# velkor-serve's Web Mercator tiles: a release build (in build/bench-serve,
# or $VELKOR_BENCH_BUILD), then
# - a warm 256 x 256 PNG XYZ tile against a warm 256 x 256 PNG GetMap in
#   EPSG:4326 of the same area, and of the tile the rows' plug-in requests
#   alone (Google Benchmark, one worker);
# - tiles a second and p50/p99 latency over loopback HTTP at 1, 16 and 64
#   clients, warm memory cache, synthetic source in its photographic
#   texture (as the in-process figures), 256 x 256 PNG tiles at
#   z 14 (the plug-in's zoom 15), VELKOR_BENCH_SECONDS per client count
#   (default 20).
# Not a test: it prints figures and checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/serve/load/serve_start.sh
build=${VELKOR_BENCH_BUILD:-build/bench-serve}
seconds=${VELKOR_BENCH_SECONDS:-20}
scripts/install-deps.sh build bench render serve
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target velkor-serve velkor_serve_load velkor_tile_bench \
  >/dev/null

"$build/bin/velkor_tile_bench"

serve_scratch
# 96 tiles at z 14 on a lattice over the middle of the coverage, each a
# block of 2 x 2 as a map client asks for them.
/usr/bin/python3 - >"$work/targets" <<'PY'
import math
for i in range(24):
    lon = 2.0 + (i * 7 % 23) * 0.9
    lat = 44.0 + (i * 5 % 17) * 1.1
    n = 2 ** 14
    x = int((lon + 180) / 360 * n)
    y = int((1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n)
    layer = ('sat', 'map', 'hybrid')[i % 3]
    for dx in (0, 1):
        for dy in (0, 1):
            print('/tiles/%s/14/%d/%d.png' % (layer, x + dx, y + dy))
PY
"$build/bin/velkor-serve" --listen 127.0.0.1:0 --quiet --source synthetic:photo 2>"$work/log" &
server_pid=$!
port=$(serve_port "$server_pid" "$work/log") || { cat "$work/log" >&2; exit 1; }
echo "velkor-serve, $(nproc) cores, $(grep -o '[0-9]* workers' "$work/log"), load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/velkor_serve_load" --port "$port" --targets "$work/targets" --clients 1,16,64 \
  --seconds "$seconds" --pid "$server_pid"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
