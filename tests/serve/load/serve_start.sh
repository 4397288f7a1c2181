# Sourced by the load test, the speed benchmark and the cluster script.

# serve_scratch: a fresh folder in $work, removed at exit together with the
# server in $server_pid (if one is set by then).
serve_scratch() {
  work=$(mktemp -d)
  server_pid=
  trap serve_cleanup EXIT
}
serve_cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}

# serve_port PID LOG [SECONDS]: prints the port that velkor-serve (process
# PID, its stderr in LOG) printed in its start line. Fails if it has not
# started within SECONDS (default 30) or exits before.
serve_port() {
  local pid=$1 log=$2 seconds=${3:-30} port
  for _ in $(seq $((seconds * 10))); do
    port=$(sed -n 's|^velkor-serve: listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")
    if [[ -n $port ]]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
