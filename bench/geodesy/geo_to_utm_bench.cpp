/*
 * Times single GeoToUtm conversions, with 33 as the third argument, cycling through 4096 points
 * drawn before the timed loop, so that drawing them is not part of the result.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "geodesy/geo_to_utm.h"

namespace velkor::bench {
namespace {

// Points over the provider's coverage area, drawn once.
const std::vector<std::pair<double, double>>& Points() {
  static const std::vector<std::pair<double, double>> points = [] {
    // The fixed seed repeats the same points from run to run, which keeps times comparable.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> lon(-5, 35), lat(36, 72);
    std::vector<std::pair<double, double>> p(4096);
    for (auto& point : p) point = {lon(random), lat(random)};
    return p;
  }();
  return points;
}

void BM_GeoToUtm(benchmark::State& state) {
  const auto& points = Points();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [longitude, latitude] = points[i++ % points.size()];
    benchmark::DoNotOptimize(GeoToUtm(longitude, latitude, 33));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeoToUtm);

}  // namespace
}  // namespace velkor::bench
