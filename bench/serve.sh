#!/usr/bin/env bash
# velkor-serve's speed: a release build (in build/bench-serve, or
# $VELKOR_BENCH_BUILD), then
# - the warm 512 x 512 PNG GetMap in process against the plug-in's
#   composition of it and the PNG encoding (Google Benchmark);
# - requests a second and p50/p99 latency over loopback HTTP at 1, 16 and 64
#   clients, warm memory cache, synthetic source, 512 x 512 PNG GetMaps
#   served from zoom 15 (VELKOR_BENCH_SECONDS per client count, default 20).
# Not a test: it prints figures and checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/serve/load/serve_start.sh
build=${VELKOR_BENCH_BUILD:-build/bench-serve}
seconds=${VELKOR_BENCH_SECONDS:-20}
scripts/install-deps.sh build bench render serve
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target velkor-serve velkor_serve_load velkor_serve_bench \
  >/dev/null

"$build/bin/velkor_serve_bench"

serve_scratch
/usr/bin/python3 tests/serve/load/make_targets.py 32 >"$work/targets"
"$build/bin/velkor-serve" --listen 127.0.0.1:0 --quiet 2>"$work/log" &
server_pid=$!
port=$(serve_port "$server_pid" "$work/log") || { cat "$work/log" >&2; exit 1; }
echo "velkor-serve, $(nproc) cores, $(grep -o '[0-9]* workers' "$work/log"), load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The one-client answers the load client fetches first also warm the cache.
"$build/bin/velkor_serve_load" --port "$port" --targets "$work/targets" --clients 1,16,64 \
  --seconds "$seconds" --pid "$server_pid"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
