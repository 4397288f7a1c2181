#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace velkor {

// One tile: the global pixel position of its top-left pixel and its zoom.
struct TileKey {
  std::int32_t x = 0;     // multiple of the tile width
  std::int32_t y = 0;     // multiple of the tile height
  std::int32_t zoom = 0;  // always a zoom that NormalizeZoom produced

  friend bool operator==(const TileKey& a, const TileKey& b) {
    return a.x == b.x && a.y == b.y && a.zoom == b.zoom;
  }
  friend bool operator!=(const TileKey& a, const TileKey& b) { return !(a == b); }
  friend std::ostream& operator<<(std::ostream& os, const TileKey& t) {
    return os << "{x=" << t.x << ", y=" << t.y << ", z=" << t.zoom << "}";
  }
};

// Covering tiles, row by row from the top, left to right within a row.
using TileList = std::vector<TileKey>;

}  // namespace velkor
