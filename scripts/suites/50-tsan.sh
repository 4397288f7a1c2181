#!/usr/bin/env bash
# The concurrency stress test, the descriptor asked for by two and by eight
# threads at once, the host session, and the host's renderer on many threads
# under ThreadSanitizer.
# deps: sanitizers render
set -euo pipefail
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${VELKOR_JOBS:-2}" --target plugin_stress_test lifecycle_test
ctest --preset tsan
# The host's renderer on many threads, in the sanitizer build with the host
# library.
cmake --preset tsan-serve >/dev/null
cmake --build --preset tsan-serve -j "${VELKOR_JOBS:-2}" --target rectangle_render_stress_test
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build/tsan-serve/bin/rectangle_render_stress_test
