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

work=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

# start_server SERVER ARGS...: SERVER on a free loopback port; sets
# server_pid and port. It writes the port to its --port-file once it
# listens; a baseline from before that option is read from its start line.
start_server() {
  local server=$1 with_file=()
  shift
  rm -f "$work/port"
  "$server" --help | grep -q -- --port-file && with_file=(--port-file "$work/port")
  "$server" --listen 127.0.0.1:0 "${with_file[@]}" "$@" 2>"$work/log" &
  server_pid=$!
  port=
  for _ in $(seq 300); do
    if ((${#with_file[@]})); then
      [[ -s $work/port ]] && read -r port <"$work/port"
    else
      port=$(sed -n 's|^velkor-serve: listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/log")
    fi
    [[ $port =~ ^[0-9]+$ ]] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/log" >&2
  return 1
}

servers=()
[[ -n ${VELKOR_BENCH_BASELINE:-} ]] && servers+=("$VELKOR_BENCH_BASELINE/velkor-serve")
servers+=("$build/bin/velkor-serve")
for source in $sources; do
  for format in $formats; do
    /usr/bin/python3 tests/serve/load/make_targets.py 32 "$layers" "$format" >"$work/targets"
    for server in "${servers[@]}"; do
      start_server "$server" --quiet --source "$source" || exit 1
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
