#!/usr/bin/env bash
# velkor-serve at scale: the cluster of scripts/serve-cluster.sh (three
# instances behind nginx) under 32 clients while one instance is killed and
# started again (tests/scale/cluster_fault_test.py). VELKOR_SCALE_SECONDS
# (default 30) is the length of the run. Then nginx's cache against the
# encodings and ranges clients ask for (tests/scale/cluster_cache_test.py),
# and an instance whose provider answers 502 must not fail a client behind
# nginx (tests/scale/nginx_next_upstream_test.py).
# deps: render scale
set -euo pipefail
jobs=${VELKOR_JOBS:-2}

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target velkor-serve VelkorData
/usr/bin/python3 tests/scale/cluster_fault_test.py build/dev/bin "${VELKOR_SCALE_SECONDS:-30}"
/usr/bin/python3 tests/scale/cluster_cache_test.py build/dev/bin
# One instance whose provider answers 502: nginx tries the other for each map.
/usr/bin/python3 tests/scale/nginx_next_upstream_test.py build/dev/bin
