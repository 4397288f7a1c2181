#!/usr/bin/env bash
# Requests a second through nginx in front of 1 and of 3 velkor-serve
# instances (scripts/serve-cluster.sh, the cores split among them), 64
# clients (wrk), 256 x 256 PNG GetMaps from the synthetic source:
#   cold  every request a map not asked for before: nginx's cache never
#         answers, every request is rendered by an instance
#   warm  256 maps asked for again and again after a first pass: nginx's
#         cache answers them all
# Prints p50 and p99 latency and the share of nginx's cache hits beside
# each rate. A benchmark, not a test: nothing passes or fails.
# Usage: bash bench/serve-cluster.sh [SECONDS per run, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
clients=64
threads=8
cores=$(nproc)

scripts/install-deps.sh build render scale
cmake --preset samples >/dev/null
cmake --build --preset samples -j "${VELKOR_JOBS:-$cores}" --target velkor-serve >/dev/null
serve=$PWD/build/samples/bin/velkor-serve

work=$(mktemp -d)
chmod 711 "$work"  # nginx's workers run as nobody under root
cluster_pid=
cleanup() {
  if [[ -n $cluster_pid ]]; then
    kill -TERM "$cluster_pid" 2>/dev/null || true
    wait "$cluster_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# "rate p50 p99" of one wrk run.
measure() {
  local url=$1 maps=$2 secs=$3 out
  out=$(VELKOR_MAPS=$maps VELKOR_THREADS=$threads VELKOR_BOX=$box \
    wrk -t "$threads" -c "$clients" -d "${secs}s" --timeout 60s --latency -s "$PWD/bench/serve-cluster.lua" "$url")
  if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
    echo "serve-cluster bench: failed requests:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

hit_share() {
  awk -v from="$2" 'NR > from { n++; if (/cache=HIT/) h++ } END { printf "%.0f %%", n ? 100 * h / n : 0 }' "$1"
}

rows=()
for n in 1 3; do
  port=$(free_port)
  run=$work/run-$n
  bash scripts/serve-cluster.sh --instances "$n" --port "$port" --serve "$serve" --run-dir "$run" \
    --quiet --threads $((cores / n > 0 ? cores / n : 1)) 2>"$work/cluster-$n.log" &
  cluster_pid=$!
  for _ in $(seq 600); do
    grep -q 'serve-cluster: ready' "$work/cluster-$n.log" && break
    kill -0 "$cluster_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q 'serve-cluster: ready' "$work/cluster-$n.log"; then
    cat "$work/cluster-$n.log" >&2
    exit 1
  fi
  url=http://127.0.0.1:$port
  box=$(/usr/bin/python3 - "$url" <<'EOF'
import re, sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
doc = opener.open(sys.argv[1] + '/wms?SERVICE=WMS&REQUEST=GetCapabilities').read().decode()
print(','.join(re.search('<%s>([^<]+)<' % e, doc).group(1) for e in
               ('westBoundLongitude', 'southBoundLatitude', 'eastBoundLongitude', 'northBoundLatitude')))
EOF
)
  log=$run/access.log
  from=$(wc -l <"$log")
  read -r rate p50 p99 < <(measure "$url" 1000000000 "$seconds")
  rows+=("$(printf '| %d | cold | %s | %s | %s | %s |' "$n" "$rate" "$p50" "$p99" "$(hit_share "$log" "$from")")")
  measure "$url" 256 5 >/dev/null  # the first pass fills nginx's cache
  from=$(wc -l <"$log")
  read -r rate p50 p99 < <(measure "$url" 256 "$seconds")
  rows+=("$(printf '| %d | warm | %s | %s | %s | %s |' "$n" "$rate" "$p50" "$p99" "$(hit_share "$log" "$from")")")
  kill -TERM "$cluster_pid"
  wait "$cluster_pid" || true
  cluster_pid=
done

echo "$clients clients, $seconds s a run, $cores cores, $(date -u +%Y-%m-%d)"
echo "| instances | nginx cache | requests/s | p50 | p99 | cache hits |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
