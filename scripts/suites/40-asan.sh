#!/usr/bin/env bash
# The whole test suite under AddressSanitizer, LeakSanitizer and UBSan
# (clang); the first report ends the run.
# deps: sanitizers
set -euo pipefail
cmake --preset asan >/dev/null
cmake --build --preset asan -j "${VELKOR_JOBS:-2}"
ctest --preset asan -j "${VELKOR_JOBS:-2}"
