#pragma once

#include <algorithm>
#include <cstdint>

#include "grid/sse2.h"
#include "layers/tile_block.h"

namespace velkor {

#ifdef VELKOR_HAVE_SSE2
// Where a pair of samples may take the fast way through a tile, as int32
// lanes x, x, y, y: the tile's quad part less its last column but one, so
// that the 8-byte loads of InterpolatePixelPair stay inside a source row.
// Bounds that leave the int32 range are pulled in, which only sends more
// samples the general way; INT32_MIN is never inside.
struct PairWindow {
  __m128i origin;   // the tile's top-left pixel
  __m128i first;    // smallest position inside
  __m128i end;      // exclusive
  __m128i weights;  // 16-bit 3, stride, 3, stride for the offsets

  // Offsets are formed in 16-bit lanes, so a tile wider or taller than
  // 32767 pixels, or rows longer than 32767 bytes, get an empty window.
  static PairWindow Of(const TileBlock::Tile& tile, std::int64_t stride) {
    const auto clamp = [](std::int64_t v) {
      return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN + 1, INT32_MAX));
    };
    constexpr std::int64_t kMax16 = 32767;
    PairWindow w;
    w.origin = w.first = w.end = w.weights = _mm_setzero_si128();  // empty
    if (tile.data == nullptr || stride > kMax16 || tile.xEnd - tile.x0 >= kMax16 ||
        tile.yEnd - tile.y0 >= kMax16) {
      return w;
    }
    const int x0 = clamp(tile.x0), y0 = clamp(tile.y0);
    w.origin = _mm_set_epi32(static_cast<int>(tile.y0), static_cast<int>(tile.y0),
                             static_cast<int>(tile.x0), static_cast<int>(tile.x0));
    w.first = _mm_set_epi32(y0, y0, x0, x0);
    const int xEnd = clamp(tile.xEnd - 1), yEnd = clamp(tile.yEnd);
    w.end = _mm_set_epi32(yEnd, yEnd, xEnd, xEnd);
    const auto s = static_cast<short>(stride);
    w.weights = _mm_set_epi16(s, 3, s, 3, s, 3, s, 3);
    return w;
  }

  // Lanes x, x, y, y all inside.
  bool Holds(__m128i positions) const {
    const __m128i inside =
        _mm_andnot_si128(_mm_cmpgt_epi32(first, positions), _mm_cmpgt_epi32(end, positions));
    return _mm_movemask_epi8(inside) == 0xFFFF;
  }
};
#else
// Without SSE2 there are no pairs, and the window is nothing but a name.
struct PairWindow {
  static PairWindow Of(const TileBlock::Tile&, std::int64_t) { return {}; }
};
#endif

}  // namespace velkor
