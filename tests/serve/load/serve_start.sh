# Sourced by the load test.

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

# serve_port PID PORT_FILE [SECONDS]: prints the port that velkor-serve
# (process PID, started with --port-file PORT_FILE) wrote once listening.
# Fails if it has not within SECONDS (default 30) or exits before.
serve_port() {
  local pid=$1 file=$2 seconds=${3:-30} port
  for _ in $(seq $((seconds * 10))); do
    if [[ -s $file ]] && read -r port <"$file" && [[ $port =~ ^[0-9]+$ ]]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
