#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs
# every suite under scripts/suites/ in order, timing each. Fails on the first
# failing suite. VELKOR_SUITES="10-native 40-asan" runs only the suites named.
set -euo pipefail
cd "$(dirname "$0")/.."

suites=()
for suite in scripts/suites/*.sh; do
  if [[ -z ${VELKOR_SUITES:-} || " $VELKOR_SUITES " == *" $(basename "$suite" .sh) "* ]]; then
    suites+=("$suite")
  fi
done
areas=(build)
for suite in "${suites[@]}"; do
  # A suite names the package lists it needs on a line "# deps: a b".
  read -r -a more < <(sed -n 's/^# deps: *//p' "$suite") || true
  areas+=("${more[@]}")
done
scripts/install-deps.sh "${areas[@]}"

export VELKOR_JOBS=${VELKOR_JOBS:-$(nproc)}
summary=()
total=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for suite in "${suites[@]}"; do
  name=$(basename "$suite" .sh)
  echo "=== suite $name"
  start=$SECONDS
  if ! bash "$suite" 2>&1 | tee "$log"; then
    echo "=== suite $name FAILED after $((SECONDS - start)) s"
    exit 1
  fi
  # Tests counted by CTest's closing line, or by a suite's own "N passed" line.
  count=0
  while read -r n; do count=$((count + n)); done < <(sed -n \
    -e 's/.*tests passed, 0 tests failed out of \([0-9][0-9]*\).*/\1/p' \
    -e 's/^[a-z-]*: \([0-9][0-9]*\) passed, 0 failed$/\1/p' "$log")
  total=$((total + count))
  summary+=("$(printf '%-16s %5d s %6d tests' "$name" $((SECONDS - start)) "$count")")
done
echo "=== all suites passed"
printf '%s\n' "${summary[@]}"
echo "all suites: $total passed, 0 failed"
