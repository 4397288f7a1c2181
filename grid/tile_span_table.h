#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor {

// The provider's tiles are square, of this many pixels a side at every zoom.
inline constexpr std::int32_t kTileEdgePx = 256;

inline constexpr std::int32_t kMinZoom = 8;
inline constexpr std::int32_t kMaxZoom = 19;

// Ground length of one tile edge in metres, from zoom 19 down to zoom 8,
// looked up at index 19 - zoom. The provider's steps are not all factors of
// two: 56 m at 19, 5120 m at 13 (2.5 times zoom 14), 131072 m at 8 (1.6 times
// zoom 9).
inline constexpr std::array<std::int32_t, kMaxZoom - kMinZoom + 1> TileSpanTable = {
    56, 128, 256, 512, 1024, 2048, 5120, 10240, 20480, 40960, 81920, 131072};

// Metres per pixel at a normalised zoom: the span over the 256-pixel tile.
inline double MetresPerPixel(std::int32_t zoom) {
  return TileSpanTable[static_cast<std::size_t>(kMaxZoom - zoom)] * 0.00390625;
}

}  // namespace velkor
