#!/usr/bin/env bash
# A long fuzzing run: each libFuzzer target in turn for HOURS hours on JOBS
# processes at once (libFuzzer's -jobs and -workers), e.g.
#
#   bash scripts/fuzz-long.sh 0.5 6            # all three targets
#   bash scripts/fuzz-long.sh 2 4 completion   # only the completion fuzzer
#
# HOURS may be a fraction. Each target's corpus lives in a folder of its own,
# build/fuzz/long/<target>/corpus, kept from one run to the next; the
# checked-in seeds in fuzz/corpus/<target> are read, never written. Findings
# go to build/fuzz/long/<target>/artifacts, each job's log to
# build/fuzz/long/<target>/fuzz-<job>.log. At the end it prints each target's
# executions and findings, and fails if there were any.
# VELKOR_FUZZ_TIMEOUT (seconds, default 1) is the slowest an input may be.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 HOURS JOBS [TARGET...]   (targets: request completion init_layer)" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
hours=$1
jobs=$2
shift 2
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(request completion init_layer)
[[ $hours =~ ^[0-9]*\.?[0-9]+$ ]] || usage
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
[[ $seconds -ge 1 ]] || usage
for target in "${targets[@]}"; do
  [[ -d fuzz/corpus/$target ]] || { echo "$0: no target '$target'" >&2; usage; }
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

root=$PWD
failed=0
report=()
for target in "${targets[@]}"; do
  work=$root/build/fuzz/long/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work"/fuzz-*.log
  echo "--- ${target}_fuzzer: $jobs jobs for $seconds s from $(date -u '+%F %T') UTC"
  # Logs land in the current folder. A job that finds something stops; the
  # others go on. The exit status is read from the findings instead.
  (cd "$work" && "$root/build/fuzz/bin/${target}_fuzzer" -jobs="$jobs" -workers="$jobs" \
    -max_total_time="$seconds" -timeout="${VELKOR_FUZZ_TIMEOUT:-1}" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$root/fuzz/corpus/$target" >"$work/jobs.log" 2>&1) || true
  executions=$(cat "$work"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{ n += $1 } END { print n + 0 }')
  findings=$(find "$work/artifacts" -type f | wc -l)
  corpus=$(find "$work/corpus" -type f | wc -l)
  line="$(printf '%-10s %12d executions  %4d s  corpus %5d  findings %d' "$target" \
    "$executions" "$seconds" "$corpus" "$findings")"
  echo "$line"
  report+=("$line")
  if [[ $findings -gt 0 ]]; then
    failed=1
    find "$work/artifacts" -type f | sed 's/^/    /'
  fi
done
echo "=== fuzz-long: $jobs jobs, $hours h a target, ended $(date -u '+%F %T') UTC"
printf '%s\n' "${report[@]}"
if [[ $failed -ne 0 ]]; then
  echo "fuzz-long: findings above; replay one with build/fuzz/bin/<target>_fuzzer FILE"
  exit 1
fi
