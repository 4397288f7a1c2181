#!/usr/bin/env bash
# Several velkor-serve instances on loopback ports behind nginx, on one
# command. The instances share one disk cache (with --source http); nginx,
# configured from deploy/nginx/velkor-serve.conf.template, balances them by
# least connections, takes out an instance that fails and retries its
# requests on another, and caches GetMap and GetCapabilities answers as
# velkor-serve's headers allow. nginx runs as a process of this script with
# its own configuration, pid, logs and temporary files in the run folder;
# the system's nginx set-up is never touched.
#
# Ctrl-C or SIGTERM stops nginx (letting its requests in flight finish),
# then the instances, and exits 0: everything this script started, by
# process id, and nothing else.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: scripts/serve-cluster.sh [options] [velkor-serve options]

Starts N velkor-serve instances on free loopback ports and nginx in front of
them; the WMS is then at http://ADDR:PORT/wms and the map page at
http://ADDR:PORT/.

Options:
  --instances N   velkor-serve processes (default 3)
  --port P        nginx's port (default 8080)
  --bind ADDR     nginx's address (default 127.0.0.1; 0.0.0.0 serves other
                  machines: there is no access control)
  --serve PATH    the velkor-serve binary (default: build it, preset samples)
  --run-dir DIR   nginx's configuration, logs, temporary files and cache, and
                  the instances' logs, kept after the stop (default: a
                  temporary folder, removed at the stop)
  --cache-mb MB   the most nginx's HTTP cache holds on disk (default 1024)
  --help          this text

Every other option goes to each instance, as velkor-serve --help lists them,
except --listen (the instances take free loopback ports) and --drain (nginx
routes by failed requests, not by /health). With --source http
the instances share --cache DIR (default: a folder in the run folder).
EOF
}

say() { echo "serve-cluster: $*" >&2; }
die() {
  say "$*"
  exit 2
}

instances=3
port=8080
bind=127.0.0.1
serve=
run=
cache_mb=1024
pass=()
source_http=0
cache_given=0
while (($#)); do
  opt=$1
  value=
  case $opt in
    --instances=* | --port=* | --bind=* | --serve=* | --run-dir=* | --cache-mb=*)
      value=${opt#*=}
      opt=${opt%%=*}
      ;;
    --instances | --port | --bind | --serve | --run-dir | --cache-mb)
      (($# >= 2)) || die "$opt needs a value"
      value=$2
      shift
      ;;
  esac
  case $opt in
    --help | -h)
      usage
      exit 0
      ;;
    --instances)
      [[ $value =~ ^[0-9]+$ ]] && ((value >= 1 && value <= 64)) ||
        die "--instances: expected 1 to 64, got '$value'"
      instances=$value
      ;;
    --port)
      [[ $value =~ ^[0-9]+$ ]] && ((value >= 1 && value <= 65535)) ||
        die "--port: expected 1 to 65535, got '$value'"
      port=$value
      ;;
    --bind)
      [[ $value =~ ^[0-9A-Za-z.:-]+$ ]] || die "--bind: expected an address, got '$value'"
      bind=$value
      ;;
    --serve) serve=$value ;;
    --run-dir) run=$value ;;
    --cache-mb)
      [[ $value =~ ^[0-9]+$ ]] && ((value >= 1)) || die "--cache-mb: expected megabytes, got '$value'"
      cache_mb=$value
      ;;
    --listen | --listen=*) die "--listen is not for the cluster: the instances take free loopback ports (nginx's is --port)" ;;
    # nginx never asks /health: it takes an instance out when a request to
    # it fails, and retries that request on another. A drain would only
    # delay each stop, since the script stops nginx before the instances.
    --drain | --drain=*) die "--drain is not for the cluster: nginx routes by failed requests, not by /health, and stops before the instances" ;;
    *)
      # velkor-serve's own options, passed on as given.
      case $opt in
        --source=http) source_http=1 ;;
        --source) [[ ${2:-} == http ]] && source_http=1 ;;
        --cache | --cache=*) cache_given=1 ;;
      esac
      pass+=("$opt")
      ;;
  esac
  shift
done

nginx=$(command -v nginx || true)
[[ -z $nginx && -x /usr/sbin/nginx ]] && nginx=/usr/sbin/nginx
if [[ -z $serve || -z $nginx ]]; then
  "$root/scripts/install-deps.sh" build render scale || exit 1
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
fi
if [[ -z $serve ]]; then
  say "building velkor-serve (preset samples)"
  (cd "$root" && cmake --preset samples >/dev/null &&
    cmake --build --preset samples -j "${VELKOR_JOBS:-$(nproc)}" --target velkor-serve) >&2 ||
    exit 1
  serve=$root/build/samples/bin/velkor-serve
fi
[[ -x $serve ]] || die "velkor-serve is not at $serve"

own_run=0
if [[ -z $run ]]; then
  run=$(mktemp -d "${TMPDIR:-/tmp}/velkor-cluster.XXXXXX") || exit 1
  own_run=1
else
  mkdir -p "$run" || exit 1
fi
run=$(cd "$run" && pwd)
mkdir -p "$run/temp" || exit 1
if ((source_http && !cache_given)); then
  mkdir -p "$run/tiles"
  pass+=(--cache "$run/tiles")
fi

# As root, nginx's workers run as nobody: they must reach the cache and
# temporary folders, which the master creates and hands to them.
user_line=
if (($(id -u) == 0)); then
  user_line="user nobody nogroup;"
  ((own_run)) && chmod 711 "$run"
  if ! runuser -u nobody -- test -x "$run" 2>/dev/null; then
    die "nginx's workers (user nobody) cannot reach $run; give a --run-dir they can"
  fi
fi

pids=()    # every process started here, by id
names=()   # what each is, for the messages
serve_ports=()
nginx_pid=
stopping=0

# Waits for pid for up to $2 seconds; then SIGKILL.
reap() {
  local pid=$1 seconds=$2
  for ((t = 0; t < seconds * 10; t++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

stop_all() {
  local code=$1
  ((stopping)) && return
  stopping=1
  trap '' INT TERM
  if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null  # graceful: the requests in flight finish
    reap "$nginx_pid" 20
  fi
  local i
  for i in "${!pids[@]}"; do
    [[ ${pids[i]} == "$nginx_pid" ]] && continue
    kill -TERM "${pids[i]}" 2>/dev/null
  done
  for i in "${!pids[@]}"; do
    [[ ${pids[i]} == "$nginx_pid" ]] && continue
    reap "${pids[i]}" 15  # velkor-serve bounds its own wait at 10 s
  done
  if ((own_run)); then
    rm -rf "$run"
  else
    say "logs kept in $run"
  fi
  say "stopped"
  exit "$code"
}
trap 'stop_all 0' INT TERM

# wait_port PID FILE SECONDS: the port that an instance wrote to its
# --port-file once listening; fails if it exits or the time is up first.
wait_port() {
  local pid=$1 file=$2 seconds=$3 p
  for ((t = 0; t < seconds * 10; t++)); do
    if [[ -s $file ]] && read -r p <"$file" && [[ $p =~ ^[0-9]+$ ]]; then
      echo "$p"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

: >"$run/instances"
for ((i = 1; i <= instances; i++)); do
  log=$run/instance-$i.log
  "$serve" --listen 127.0.0.1:0 --port-file "$run/instance-$i.port" "${pass[@]}" 2>"$log" &
  pid=$!
  pids+=("$pid")
  names+=("instance $i")
  if ! p=$(wait_port "$pid" "$run/instance-$i.port" 60); then
    say "instance $i did not start:"
    tail -n 5 "$log" >&2
    stop_all 1
  fi
  serve_ports+=("$p")
  echo "$i $pid $p" >>"$run/instances"
done

upstream=
for p in "${serve_ports[@]}"; do
  upstream+="        server 127.0.0.1:$p max_fails=2 fail_timeout=5s;"$'\n'
done
listen=$bind:$port
[[ $bind == *:* ]] && listen="[$bind]:$port"
conf=$(<"$root/deploy/nginx/velkor-serve.conf.template")
conf=${conf//@USER@/$user_line}
conf=${conf//@RUN_DIR@/$run}
conf=${conf//@CACHE_MB@/$cache_mb}
conf=${conf//@LISTEN@/$listen}
conf=${conf//@UPSTREAM_SERVERS@/${upstream%$'\n'}}
printf '%s\n' "$conf" >"$run/nginx.conf"

rm -f "$run/nginx.pid"
# In a session of its own, so that a Ctrl-C at the terminal reaches only
# this script, which then stops nginx gracefully (nginx would take SIGINT
# as a fast stop that drops the requests in flight).
setsid "$nginx" -p "$run/" -c "$run/nginx.conf" -e "$run/error.log" -g 'daemon off;' 2>>"$run/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
names+=("nginx")
# nginx writes its pid file once it listens.
for ((t = 0; t < 300; t++)); do
  [[ -s $run/nginx.pid ]] && break
  kill -0 "$nginx_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $run/nginx.pid ]]; then
  say "nginx did not start on $listen: $(grep -m1 -E 'emerg|crit|alert' "$run/error.log" || tail -n 1 "$run/error.log")"
  stop_all 1
fi

url_host=$bind
[[ $bind == *:* ]] && url_host="[$bind]"
say "${#serve_ports[@]} velkor-serve instance(s) behind nginx on http://$url_host:$port/ (WMS http://$url_host:$port/wms)"
for i in "${!serve_ports[@]}"; do
  say "instance $((i + 1)): pid ${pids[i]}, http://127.0.0.1:${serve_ports[i]}/ (its /health and /metrics there)"
done
say "nginx: pid $nginx_pid; run folder $run (nginx.conf, access.log, error.log, instance-N.log)"
say "ready; Ctrl-C stops the cluster"

# An instance that exits leaves the others serving: nginx routes around it,
# and one started again on the same port rejoins. nginx's end ends the run.
live=$instances
while :; do
  gone=
  wait -n -p gone "${pids[@]}"
  status=$?
  [[ -z $gone ]] && continue
  for i in "${!pids[@]}"; do
    [[ ${pids[i]} == "$gone" ]] || continue
    if ((status > 128)); then
      how="was killed by signal $((status - 128))"
    else
      how="exited with status $status"
    fi
    if [[ $gone == "$nginx_pid" ]]; then
      say "nginx $how: $(tail -n 1 "$run/error.log")"
      nginx_pid=
      unset 'pids[i]'
      stop_all 1
    fi
    say "${names[i]} (pid $gone, port ${serve_ports[i]}) $how; nginx routes around it"
    unset 'pids[i]'
    live=$((live - 1))
  done
  if ((live == 0)); then
    say "no instance left"
    stop_all 1
  fi
done
