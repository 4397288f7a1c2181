#!/usr/bin/env bash
# The viewer's artefact: VelkorData.dll for 32-bit Windows, its export and
# import tables, and the host scenarios under Wine, whose composed images
# must match those of a native run of the same scenarios.
# deps: windows
set -euo pipefail
jobs=${VELKOR_JOBS:-2}

# The native run first: it leaves the images the Windows run compares with.
cmake --preset mingw-i686-reference >/dev/null
cmake --build --preset mingw-i686-reference -j "$jobs"
ctest --preset mingw-i686-reference

cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 -j "$jobs"
ctest --preset mingw-i686
# How many composed bytes differ by 1 between the Windows and the Linux run.
grep -h '^\[ compare  \]' build/mingw-i686/Testing/Temporary/LastTest.log || true
