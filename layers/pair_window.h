#pragma once

#include <cstdint>

#include "grid/sse2.h"
#include "layers/tile_block.h"

namespace velkor {

// Where samples may take the fast way through a tile, two (PairWindow) or
// four (the AVX2 path) at a time: the tile's quad part, where the pairs
// leave out its last column but one, so that the 8-byte loads of their
// kernel stay inside a source row (the quads load their lower row from 2
// bytes earlier, which keeps both loads inside the tile). Bounds that leave
// the int32 range are pulled in, which only sends more samples the general
// way; INT32_MIN is never inside. Offsets are formed in 16-bit lanes, so a
// tile wider or taller than 32767 pixels, or rows longer than 32767 bytes,
// get an empty window.
struct FastWindowBounds {
  std::int32_t originX = 0, originY = 0;  // the tile's top-left pixel
  std::int32_t firstX = 0, firstY = 0;    // smallest position inside
  std::int32_t endX = 0, endY = 0;        // exclusive; first == end: empty
  std::int32_t pairEndX = 0;              // exclusive, for the pairs
  std::int16_t stride = 0;                // bytes from one row to the next
};

// Defined once, out of line (bilinear_row_sampler.cpp), so that the AVX2
// file takes the same window without compiling it itself.
FastWindowBounds FastWindowOf(const TileBlock::Tile& tile, std::int64_t stride);

#ifdef VELKOR_HAVE_SSE2
// The window as int32 lanes x, x, y, y.
struct PairWindow {
  __m128i origin;   // the tile's top-left pixel
  __m128i first;    // smallest position inside
  __m128i end;      // exclusive
  __m128i weights;  // 16-bit 3, stride, 3, stride for the offsets

  static PairWindow Of(const TileBlock::Tile& tile, std::int64_t stride) {
    const FastWindowBounds b = FastWindowOf(tile, stride);
    PairWindow w;
    w.origin = _mm_set_epi32(b.originY, b.originY, b.originX, b.originX);
    w.first = _mm_set_epi32(b.firstY, b.firstY, b.firstX, b.firstX);
    w.end = _mm_set_epi32(b.endY, b.endY, b.pairEndX, b.pairEndX);
    w.weights = _mm_set_epi16(b.stride, 3, b.stride, 3, b.stride, 3, b.stride, 3);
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
