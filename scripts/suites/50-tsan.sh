#!/usr/bin/env bash
# The concurrency stress test, the descriptor asked for by two threads at
# once, and the host session under ThreadSanitizer.
# deps: sanitizers
set -euo pipefail
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${VELKOR_JOBS:-2}" --target plugin_stress_test lifecycle_test
ctest --preset tsan
