// The provider's tile grid: a tile's edge in pixels, its zooms and the edge
// of a tile at each in metres. Facts that the tile sources, the decoder's
// check, the zoom choice and the budgets all rely on.
#pragma once

#include <cstdint>

#include "grid/tile_span_table.h"

namespace velkor::host {

// The plug-in's own facts under the host's names: the provider's grid is
// defined once, where the plug-in works on it.
constexpr int kTileSizePx = velkor::kTileEdgePx;
constexpr int kCoarsestZoom = velkor::kMinZoom;
constexpr int kFinestZoom = velkor::kMaxZoom;

// The central meridian of the provider's zone (UTM 33), in degrees.
constexpr double kZoneCentralMeridianDeg = 15.0;

// Tile edge in metres at a zoom of 8 to 19.
inline std::int64_t TileSpanM(int zoom) {
  return velkor::TileSpanTable[static_cast<std::size_t>(kFinestZoom - zoom)];
}

}  // namespace velkor::host
