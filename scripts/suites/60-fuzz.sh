#!/usr/bin/env bash
# Each libFuzzer target for a bounded time from its committed seeds. Fails on
# a crash, a sanitizer report, a broken invariant or an input that takes more
# than a second, and prints how many inputs each ran and how many a second
# (libFuzzer's final stats). New inputs go to a scratch corpus inside the
# build folder. scripts/fuzz-long.sh is the long run, on several cores.
# deps: sanitizers
set -euo pipefail
seconds=${VELKOR_FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${VELKOR_JOBS:-2}"
bin=build/fuzz/bin
passed=0
for target in request completion init_layer serve_query; do
  work=build/fuzz/corpus/$target
  rm -rf "$work" build/fuzz/artifacts/$target
  mkdir -p "$work" build/fuzz/artifacts/$target
  echo "--- ${target}_fuzzer for ${seconds} s"
  log=build/fuzz/artifacts/$target/run.log
  if ! "$bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/$target/ \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "${target}_fuzzer failed; reproducer in build/fuzz/artifacts/$target/"
    exit 1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf '%s_fuzzer: %s executions, %s a second\n' "$target" "$executions" "$per_second"
  passed=$((passed + 1))
done
echo "fuzz: $passed targets without finding"
