/*
 * Times finding the tiles of a screen request and making their URLs, with one benchmark for each
 * screen case. The initializer of a namespace-scope constant registers them before main starts the
 * benchmarks.
 */
#include <benchmark/benchmark.h>

#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "support/screen_request.h"

namespace velkor::bench {
namespace {

// The outward trip of a request: its tiles and their URLs.
void BM_GetTilesMakeUrls(benchmark::State& state, const ScreenCase& screen) {
  const VelkorCoordTransform grid(LayerKind::Sat);
  const DataRequestRecord request = ScreenRequest(screen);
  std::size_t tiles = 0;
  for (auto _ : state) {
    // Both lists are new in each iteration, so the allocations they need are part of the time.
    TileList list;
    UrlList urls;
    grid.GetTiles(RequestBounds(request), request.zoom, list);
    grid.MakeUrls(list, urls);
    tiles = list.size();
    benchmark::DoNotOptimize(urls.data());
  }
  state.counters["tiles"] = static_cast<double>(tiles);
  state.SetItemsProcessed(state.iterations());
}

const bool registered = [] {
  for (const ScreenCase& screen : ScreenCases()) {
    benchmark::RegisterBenchmark((std::string("BM_GetTilesMakeUrls/") + screen.name).c_str(),
                                 BM_GetTilesMakeUrls, screen);
  }
  return true;
}();

}  // namespace
}  // namespace velkor::bench
