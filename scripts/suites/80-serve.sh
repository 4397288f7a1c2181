#!/usr/bin/env bash
# velkor-serve: its tests (units, layers rendered on the real plug-in, the
# tool over loopback HTTP), the real clients (OWSLib, GDAL's WMS driver,
# headless Chromium; OWSLib's WMTS, GDAL's WMTS driver and TMS minidriver on
# the tiles; Leaflet, OpenLayers and MapLibre in Chromium through
# puppeteer-core; QGIS offscreen), the load test, and under ThreadSanitizer the layer
# rendering, the tile sources and their cache from many threads, and the load
# again. VELKOR_SERVE_LOAD_SECONDS (default 60) is the time per client
# count.
# deps: render serve
set -euo pipefail
jobs=${VELKOR_JOBS:-2}
seconds=${VELKOR_SERVE_LOAD_SECONDS:-60}

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target velkor-serve velkor-render VelkorData \
  serve_units_test serve_session_test serve_tool_test velkor_serve_load
ctest --preset dev -L serve -j "$jobs"
/usr/bin/python3 tests/serve/clients/real_clients_test.py build/dev/bin
/usr/bin/python3 tests/serve/clients/tile_clients_test.py build/dev/bin
# The web map libraries, pinned by the test folder's lock file, into the
# build tree.
mkdir -p build/dev/web-clients
cp tests/serve/clients/web/package.json tests/serve/clients/web/package-lock.json \
  build/dev/web-clients/
(cd build/dev/web-clients && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
/usr/bin/python3 tests/serve/clients/web_maps_test.py build/dev/bin build/dev/web-clients/node_modules
/usr/bin/python3 tests/serve/clients/qgis_test.py build/dev/bin
bash tests/serve/load/load_test.sh build/dev/bin "$seconds"

cmake --preset tsan-serve >/dev/null
cmake --build --preset tsan-serve -j "$jobs"
ctest --preset tsan-serve
# A shorter load under ThreadSanitizer: the first report stops the server,
# which then fails the run.
TSAN_OPTIONS="halt_on_error=1:exitcode=66" VELKOR_LOAD_NO_RSS_BOUND=1 \
  bash tests/serve/load/load_test.sh build/tsan-serve/bin $((seconds / 6 > 5 ? seconds / 6 : 5))
