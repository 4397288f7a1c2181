#!/usr/bin/env bash
# velkor-serve's speed: a release build (in build/bench-serve, or
# $VELKOR_BENCH_BUILD), then
# - the warm 512 x 512 PNG GetMap in process against the plug-in's
#   composition of it and the PNG encoding, on the synthetic source's flat
#   colours and on its photographic texture (Google Benchmark);
# - requests a second, p50/p99 latency and the server's CPU per request over
#   loopback HTTP at 1, 16 and 64 clients (VELKOR_BENCH_CLIENTS), warm
#   memory cache, 512 x 512 GetMaps of sat, map and hybrid
#   (VELKOR_BENCH_LAYERS) served from zoom 15, for each source
#   (VELKOR_BENCH_SOURCES, default "synthetic synthetic:photo") and format
#   (VELKOR_BENCH_FORMATS, default "png"), VELKOR_BENCH_SECONDS per client
#   count (default 20).
# VELKOR_BENCH_BASELINE=DIR: also a velkor-serve built elsewhere (DIR holds
# its velkor-serve), measured in the same run right before this tree's on
# every source and format, so that the two compare on the same machine
# under the same load. It must know the sources asked for.
# Not a test: it prints figures and checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/serve/load/serve_start.sh
build=${VELKOR_BENCH_BUILD:-build/bench-serve}
seconds=${VELKOR_BENCH_SECONDS:-20}
clients=${VELKOR_BENCH_CLIENTS:-1,16,64}
layers=${VELKOR_BENCH_LAYERS:-sat,map,hybrid}
sources=${VELKOR_BENCH_SOURCES:-synthetic synthetic:photo}
formats=${VELKOR_BENCH_FORMATS:-png}
scripts/install-deps.sh build bench render serve
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "${VELKOR_JOBS:-$(nproc)}" \
  --target velkor-serve velkor_serve_load velkor_serve_bench >/dev/null

"$build/bin/velkor_serve_bench"

serve_scratch
servers=()
[[ -n ${VELKOR_BENCH_BASELINE:-} ]] && servers+=("$VELKOR_BENCH_BASELINE/velkor-serve")
servers+=("$build/bin/velkor-serve")
for source in $sources; do
  for format in $formats; do
    /usr/bin/python3 tests/serve/load/make_targets.py 32 "$layers" "$format" >"$work/targets"
    for server in "${servers[@]}"; do
      "$server" --listen 127.0.0.1:0 --quiet --source "$source" 2>"$work/log" &
      server_pid=$!
      port=$(serve_port "$server_pid" "$work/log") || { cat "$work/log" >&2; exit 1; }
      echo "== $server, --source $source, $format of $layers; $(nproc) cores," \
        "$(grep -o '[0-9]* workers' "$work/log"), load average $(cut -d' ' -f1-3 /proc/loadavg)"
      # The one-client answers the load client fetches first also warm the cache.
      "$build/bin/velkor_serve_load" --port "$port" --targets "$work/targets" --clients "$clients" \
        --seconds "$seconds" --pid "$server_pid"
      kill "$server_pid"
      wait "$server_pid" || true
      server_pid=
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
