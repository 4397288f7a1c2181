#!/usr/bin/env bash
# Native 64-bit build of the plug-in, its tools and the whole test suite.
# deps: render
set -euo pipefail
cmake --preset dev >/dev/null
cmake --build --preset dev -j "${VELKOR_JOBS:-2}"
ctest --preset dev -j "${VELKOR_JOBS:-2}"
