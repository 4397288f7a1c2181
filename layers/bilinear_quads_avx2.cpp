// Built for AVX2 (never FMA), and entered only where ActiveVectorPath() is
// Avx2. Whatever this file defines with external linkage must be its own:
// an inline function of a shared header compiled here could be the copy
// the linker keeps for every caller, and bring AVX instructions to a
// processor without them. So the general way, the tile search and the
// window's bounds are calls into bilinear_row_sampler.cpp.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "layers/bilinear_quads.h"
#include "layers/pair_window.h"
#include "layers/tile_block.h"

namespace velkor {

namespace {

constexpr std::size_t kPixelBytes = 3;
// Quads in one batch: a run of the projection.
constexpr std::size_t kBatchQuads = 8;

// The fast window of a tile as eight int32 lanes, four samples' x then
// their y.
struct QuadWindow {
  __m256i first;    // smallest position inside
  __m256i end;      // exclusive
  __m128i originX;  // the tile's top-left pixel
  __m128i originY;
  __m128i weights;  // 16-bit 3, stride, 3, stride, ... for the offsets

  static QuadWindow Of(const TileBlock::Tile& tile, std::int64_t stride) {
    const FastWindowBounds b = FastWindowOf(tile, stride);
    QuadWindow w;
    w.first = _mm256_setr_epi32(b.firstX, b.firstX, b.firstX, b.firstX, b.firstY, b.firstY,
                                b.firstY, b.firstY);
    w.end = _mm256_setr_epi32(b.endX, b.endX, b.endX, b.endX, b.endY, b.endY, b.endY, b.endY);
    w.originX = _mm_set1_epi32(b.originX);
    w.originY = _mm_set1_epi32(b.originY);
    w.weights = _mm_setr_epi16(3, b.stride, 3, b.stride, 3, b.stride, 3, b.stride);
    return w;
  }

  // All eight lanes inside.
  bool Holds(__m256i positions) const {
    const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(first, positions),
                                               _mm256_cmpgt_epi32(end, positions));
    return _mm256_movemask_epi8(inside) == -1;
  }
};

// The neighbour bytes of one source row of four samples a, b, c, d (8 bytes
// from each, P?0 then P?1 and two more) as six vectors of four doubles, one
// lane a sample: c0, c1, c2 of the left pixel, then of the right.
inline void Widen(__m128i a, __m128i b, __m128i c, __m128i d, __m256d (&values)[6]) {
  const __m128i ab = _mm_unpacklo_epi8(a, b);     // a0 b0 a1 b1 ... a7 b7
  const __m128i cd = _mm_unpacklo_epi8(c, d);     // c0 d0 c1 d1 ... c7 d7
  const __m128i low = _mm_unpacklo_epi16(ab, cd);   // a0 b0 c0 d0 ... a3 b3 c3 d3
  const __m128i high = _mm_unpackhi_epi16(ab, cd);  // a4 b4 c4 d4 ... a7 b7 c7 d7
  values[0] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(low));
  values[1] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(low, 4)));
  values[2] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(low, 8)));
  values[3] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(low, 12)));
  values[4] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(high));
  values[5] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(high, 4)));
}

// Four output pixels at once, the 12 bytes at out: InterpolatePixel for the
// samples whose P00 is at p[0] to p[3], each with its 2 x 2 neighbourhood in
// one tile (the right neighbour 3 bytes on, the lower one stride bytes on).
// Lane i of fx and fy belongs to sample i. Every lane performs exactly
// InterpolatePixel's operations in its order, so the bytes are the same.
// Reads 8 bytes from each source row of a sample, as the pair kernel does.
inline void InterpolatePixelQuad(const std::uint8_t* const* p, std::int64_t stride, __m256d fx,
                                 __m256d fy, std::uint8_t* out) {
  const auto load = [](const std::uint8_t* q) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
  };
  __m256d upper[6], lower[6];  // P00 c0..c2, P10 c0..c2; P01 c0..c2, P11 c0..c2
  Widen(load(p[0]), load(p[1]), load(p[2]), load(p[3]), upper);
  Widen(load(p[0] + stride), load(p[1] + stride), load(p[2] + stride), load(p[3] + stride), lower);

  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d gx = _mm256_sub_pd(one, fx);
  const __m256d gy = _mm256_sub_pd(one, fy);
  __m128i truncated[3];  // channel c of the four samples
  for (int ch = 0; ch < 3; ++ch) {
    // (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy
    const __m256d upperMix =
        _mm256_add_pd(_mm256_mul_pd(upper[ch], gx), _mm256_mul_pd(upper[3 + ch], fx));
    const __m256d lowerMix =
        _mm256_add_pd(_mm256_mul_pd(lower[ch], gx), _mm256_mul_pd(lower[3 + ch], fx));
    truncated[ch] = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(upperMix, gy), _mm256_mul_pd(lowerMix, fy)));
  }
  // Truncated first and saturated to a byte afterwards, as the pair kernel
  // does, which gives Interpolate's clamped byte. Bytes a0 b0 c0 d0 a1 b1 c1
  // d1 a2 b2 c2 d2, put in pixel order.
  const __m128i words01 = _mm_packs_epi32(truncated[0], truncated[1]);
  const __m128i words2 = _mm_packs_epi32(truncated[2], truncated[2]);
  const __m128i bytes = _mm_packus_epi16(words01, words2);
  const __m128i pixels =
      _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pixels);
  const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(pixels, 2));
  std::memcpy(out + 8, &last, sizeof last);
}

}  // namespace

// In batches, first every quad's place, then every quad's bytes, as the
// pairs do.
std::size_t SampleQuadsAvx2(const TileBlock& block, std::int64_t stride, std::size_t count,
                            const double* x, const double* y, TileBlock::Tile& currentTile,
                            std::uint8_t* out) {
  TileBlock::Tile tile = currentTile;  // a local: the byte stores could alias the reference
  QuadWindow window = QuadWindow::Of(tile, stride);
  std::size_t c = 0;
  while (c + 4 <= count) {
    const std::size_t left = (count - c) / 4;
    const std::size_t quads = left < kBatchQuads ? left : kBatchQuads;
    const std::uint8_t* sources[4 * kBatchQuads];  // first null: the quad goes sample by sample
    __m256d fractionsX[kBatchQuads], fractionsY[kBatchQuads];

    for (std::size_t k = 0; k < quads; ++k) {
      const __m256d px = _mm256_loadu_pd(x + c + 4 * k);
      const __m256d py = _mm256_loadu_pd(y + c + 4 * k);
      // SplitPosition for all four: truncation toward zero, fraction p - i.
      // A position without int32 truncates to INT32_MIN, which no window holds.
      const __m128i ix = _mm256_cvttpd_epi32(px);
      const __m128i iy = _mm256_cvttpd_epi32(py);
      const __m256i ixy = _mm256_inserti128_si256(_mm256_castsi128_si256(ix), iy, 1);
      if (!window.Holds(ixy)) {
        // Perhaps the run entered the next tile; the first sample tells.
        if (!FindQuadTile(block, _mm_cvtsi128_si32(ix), _mm_cvtsi128_si32(iy), tile) ||
            !(window = QuadWindow::Of(tile, stride)).Holds(ixy)) {
          sources[4 * k] = nullptr;
          continue;
        }
      }
      fractionsX[k] = _mm256_sub_pd(px, _mm256_cvtepi32_pd(ix));
      fractionsY[k] = _mm256_sub_pd(py, _mm256_cvtepi32_pd(iy));
      // Offsets in the tile, dy * stride + dx * 3 for all four, in one
      // multiply-add of 16-bit lanes dx, dy of each sample.
      const __m128i d = _mm_packs_epi32(_mm_sub_epi32(ix, window.originX),
                                        _mm_sub_epi32(iy, window.originY));  // dx0..3, dy0..3
      const __m128i offsets =
          _mm_madd_epi16(_mm_unpacklo_epi16(d, _mm_unpackhi_epi64(d, d)), window.weights);
      sources[4 * k] = tile.data + _mm_cvtsi128_si32(offsets);
      sources[4 * k + 1] = tile.data + _mm_extract_epi32(offsets, 1);
      sources[4 * k + 2] = tile.data + _mm_extract_epi32(offsets, 2);
      sources[4 * k + 3] = tile.data + _mm_extract_epi32(offsets, 3);
    }

    for (std::size_t k = 0; k < quads; ++k, c += 4, out += 4 * kPixelBytes) {
      if (sources[4 * k] != nullptr) {
        InterpolatePixelQuad(sources + 4 * k, stride, fractionsX[k], fractionsY[k], out);
      } else {
        TileBlock::Tile scratch = tile;  // the batch's tile stays as the first loop left it
        for (std::size_t i = 0; i < 4; ++i) {
          SampleGeneralPixel(block, x[c + i], y[c + i], scratch, out + i * kPixelBytes);
        }
      }
    }
  }
  currentTile = tile;
  return c;
}

}  // namespace velkor
