// The provider's tile grid: a tile's edge in pixels, its zooms and the edge
// of a tile at each in metres. Facts that the tile sources, the decoder's
// check, the zoom choice and the budgets all rely on.
#pragma once

#include <cstdint>

namespace velkor::host {

constexpr int kTileSizePx = 256;

constexpr int kCoarsestZoom = 8;
constexpr int kFinestZoom = 19;

// Tile edge in metres at a zoom of 8 to 19.
inline std::int64_t TileSpanM(int zoom) {
  constexpr std::int64_t kSpansM[] = {56,   128,   256,   512,   1024,  2048,
                                      5120, 10240, 20480, 40960, 81920, 131072};
  return kSpansM[kFinestZoom - zoom];
}

}  // namespace velkor::host
