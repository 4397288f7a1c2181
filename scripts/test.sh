#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs
# every suite under scripts/suites/ in order, timing each. Fails on the first
# failing suite.
set -euo pipefail
cd "$(dirname "$0")/.."

suites=(scripts/suites/*.sh)
areas=(build)
for suite in "${suites[@]}"; do
  # A suite names the package lists it needs on a line "# deps: a b".
  read -r -a more < <(sed -n 's/^# deps: *//p' "$suite")
  areas+=("${more[@]}")
done
scripts/install-deps.sh "${areas[@]}"

export VELKOR_JOBS=${VELKOR_JOBS:-$(nproc)}
summary=()
for suite in "${suites[@]}"; do
  name=$(basename "$suite" .sh)
  echo "=== suite $name"
  start=$SECONDS
  if ! bash "$suite"; then
    echo "=== suite $name FAILED after $((SECONDS - start)) s"
    exit 1
  fi
  summary+=("$(printf '%-16s %5d s' "$name" $((SECONDS - start)))")
done
echo "=== all suites passed"
printf '%s\n' "${summary[@]}"
