/*
 * Times the whole completion and the literal compositor on the same screens. Both prepare the grid
 * and the tile set before the loop, then in each iteration take a completed request, build an
 * image and free it. The benchmarks are registered before main runs, and the completion's loop is
 * shared with the benchmarks that force a vector path.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "reference/literal_compositor.h"
#include "grid/velkor_coord_transform.h"
#include "completion_loop.h"
#include "layers/velkor_data_src_layer.h"
#include "support/screen_request.h"

namespace velkor::bench {
namespace {

void BM_Completion(benchmark::State& state, const ScreenCase& screen) {
  TimeCompletions(state, screen);
}

// The reference: one virtual GeoToPixel and four addressed neighbours per pixel.
void BM_CompletionLiteral(benchmark::State& state, const ScreenCase& screen) {
  const VelkorCoordTransform grid(LayerKind::Sat);
  const TileSet tiles(grid, ScreenRequest(screen));
  for (auto _ : state) {
    DataRequestRecord request = tiles.Completed();
    ImageBuffer image{};
    const int result = reference::LiteralBuildImage(&grid, &request, &image);
    // Takes over the array the compositor returned, so that each iteration frees its image, even
    // after a failure.
    std::unique_ptr<std::uint8_t[]> pixels(image.data);
    if (result != VELKOR_OK) state.SkipWithError("the literal compositor failed");
    benchmark::DoNotOptimize(pixels.get());
  }
  // Items are pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * screen.width * screen.height);
}

const bool registered = [] {
  for (const ScreenCase& screen : ScreenCases()) {
    // main searches for these exact prefixes; a renamed benchmark would silently drop out of its
    // table.
    benchmark::RegisterBenchmark((std::string("BM_Completion/") + screen.name).c_str(),
                                 BM_Completion, screen)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_CompletionLiteral/") + screen.name).c_str(),
                                 BM_CompletionLiteral, screen)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

void TimeCompletions(benchmark::State& state, const ScreenCase& screen) {
  VelkorDataSrcLayer layer;
  layer.Init(u"sat");
  const VelkorCoordTransform grid(LayerKind::Sat);
  const TileSet tiles(grid, ScreenRequest(screen));
  for (auto _ : state) {
    DataRequestRecord request = tiles.Completed();
    ImageBuffer image{};
    const int result = layer.BuildImage(&request, &image);
    std::unique_ptr<std::uint8_t[]> pixels(image.data);
    if (result != VELKOR_OK) state.SkipWithError("the completion failed");
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * screen.width * screen.height);
}

}  // namespace velkor::bench
