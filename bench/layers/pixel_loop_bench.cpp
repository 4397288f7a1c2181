// The completion on each vector path (grid/vector_path.h) forced, and the
// projection alone on each, whose difference is the sampler's share.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "grid/vector_path.h"
#include "completion_loop.h"
#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "layers/velkor_data_src_layer.h"
#include "support/screen_request.h"

namespace velkor::bench {
namespace {

// The projection alone: GeoToPixelRows into a sink that only keeps the
// positions from being optimised away. The completion less this is the
// sampler's share.
class DiscardRows : public PixelRowSink {
 public:
  void OnRun(std::size_t, std::size_t, std::size_t count, const double* x,
             const double* y) override {
    // Reads the last position of the run, so count must be at least 1.
    benchmark::DoNotOptimize(x[count - 1] + y[count - 1]);
  }
};

void BM_Projection(benchmark::State& state, const ScreenCase& screen, VectorPath path) {
  // Forcing fails where the machine lacks the path; the skipped run then carries an error instead
  // of a time.
  if (!ForceVectorPath(path)) {
    state.SkipWithError("this machine cannot run the path");
    return;
  }
  const VelkorCoordTransform grid(LayerKind::Sat);
  const DataRequestRecord request = ScreenRequest(screen);
  TileList tiles;
  // The list serves only to give the zoom of its first tile to the projection below, so it must
  // not be empty.
  grid.GetTiles(RequestBounds(request), request.zoom, tiles);
  std::vector<double> longitudes(request.width), latitudes(request.height);
  // Dividing by width - 1 puts the first column on west and the last on east: from 10 to 14 over 5
  // columns the step is 1. Width and height must be at least 2.
  const double columnStep = (request.east - request.west) / (request.width - 1);
  // Negative for a north-up screen, since rows run from north down to south.
  const double rowStep = (request.south - request.north) / (request.height - 1);
  for (std::uint32_t c = 0; c < request.width; ++c) longitudes[c] = c * columnStep + request.west;
  for (std::uint32_t r = 0; r < request.height; ++r) latitudes[r] = r * rowStep + request.north;
  DiscardRows sink;
  for (auto _ : state) {
    grid.GeoToPixelRows(longitudes.data(), request.width, latitudes.data(), request.height,
                        tiles.front().zoom, sink);
  }
  // The forced path outlasts this function, so it is released for the benchmarks that follow.
  UnforceVectorPath();
  state.SetItemsProcessed(state.iterations() * screen.width * screen.height);
}

void BM_CompletionOnPath(benchmark::State& state, const ScreenCase& screen, VectorPath path) {
  if (!ForceVectorPath(path)) {
    state.SkipWithError("this machine cannot run the path");
    return;
  }
  // TimeCompletions takes no path and runs on whichever is active, so the forcing must come before
  // it and the release after.
  TimeCompletions(state, screen);
  UnforceVectorPath();
}

const bool registered = [] {
  for (const ScreenCase& screen : ScreenCases()) {
    for (const auto& [name, path] :
         {std::pair{"sse2", VectorPath::Sse2}, std::pair{"avx2", VectorPath::Avx2}}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_Projection/") + name + "/" + screen.name).c_str(), BM_Projection, screen,
          path)
          ->Unit(benchmark::kMillisecond);
      // main looks these names up with the path ahead of the screen, so the order of the parts
      // matters.
      benchmark::RegisterBenchmark(
          (std::string("BM_CompletionOnPath/") + name + "/" + screen.name).c_str(),
          BM_CompletionOnPath, screen, path)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace velkor::bench
