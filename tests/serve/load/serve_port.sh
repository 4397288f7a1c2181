# Sourced by the load test, the speed benchmark and the cluster script.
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
