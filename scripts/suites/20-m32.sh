#!/usr/bin/env bash
# The whole test suite as a 32-bit x86 build: the host's data layout for real.
# deps: m32
set -euo pipefail
cmake --preset m32 >/dev/null
cmake --build --preset m32 -j "${VELKOR_JOBS:-2}"
ctest --preset m32 -j "${VELKOR_JOBS:-2}"
