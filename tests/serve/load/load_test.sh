#!/usr/bin/env bash
# The server's load test on loopback: velkor-serve with a small memory cache
# (so that tiles also leave it under load), then 1, 16 and 64 clients for
# SECONDS each through the project's load client. Passes when no request
# fails, every image equals the one-client image of the same request, the
# server's peak RSS stays within --memory-cache + --max-memory + 256 MB (unless
# VELKOR_LOAD_NO_RSS_BOUND is set, as under ThreadSanitizer), and SIGTERM
# then stops it with status 0.
# Usage: load_test.sh BIN_DIR SECONDS
set -euo pipefail
bin=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_start.sh"
cache_mb=64
# The maps in flight have their own budget, so that the bound below holds
# by design at any number of clients.
maps_mb=256
serve_scratch

# More tiles than the cache holds, so that tiles leave it under load; maps
# in degrees and in Web Mercator (XYZ tiles, GetMaps in EPSG:3857), whose
# rows share the workers with the other maps.
/usr/bin/python3 "$here/make_targets.py" --web-mercator 48 >"$work/targets"
# What this test judges is what every client gets, not how soon: on a slow
# build or a busy machine a map may wait far longer than the default limits,
# and a 503 or 504 for that would be the server working as meant.
"$bin/velkor-serve" --listen 127.0.0.1:0 --port-file "$work/port" --quiet \
  --memory-cache "$cache_mb" --max-memory "$maps_mb" \
  --queue-timeout 0 --request-timeout 0 2>"$work/log" &
server_pid=$!
if ! port=$(serve_port "$server_pid" "$work/port"); then
  echo "serve-load: velkor-serve did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi

bound=()
[[ -z ${VELKOR_LOAD_NO_RSS_BOUND:-} ]] && bound=(--max-rss-mb $((cache_mb + maps_mb + 256)))
status=0
"$bin/velkor_serve_load" --port "$port" --targets "$work/targets" --clients 1,16,64 \
  --seconds "$seconds" --pid "$server_pid" "${bound[@]}" || status=1

kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
server_pid=
if [[ $server_status -ne 0 ]]; then
  echo "serve-load: velkor-serve exited with $server_status after SIGTERM" >&2
  tail -n 50 "$work/log" >&2
  status=1
fi
if [[ $status -ne 0 ]]; then
  echo "serve-load: 0 passed, 1 failed"
  exit 1
fi
echo "serve-load: 1 passed, 0 failed"
