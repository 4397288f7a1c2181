// Built for AVX2 (never FMA), and entered only where ActiveVectorPath() is
// Avx2. Whatever this file defines with external linkage must be its own:
// an inline function of a shared header compiled here could be the copy
// the linker keeps for every caller, and bring AVX instructions to a
// processor without them. So the general way, the tile search and the
// window's bounds are calls into bilinear_row_sampler.cpp.
//
// Four samples share each instruction, one lane each; every lane does what
// InterpolatePixel does for its sample, in its order.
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

// The fast window of a tile as eight int32 lanes, four samples' x then
// their y, and what the kernel needs of the tile.
struct QuadWindow {
  __m256i first;    // smallest position inside
  __m256i end;      // exclusive
  __m128i originX;  // the tile's top-left pixel
  __m128i originY;
  __m128i weights;            // 16-bit 3, stride, 3, stride, ... for the offsets
  const std::uint8_t* upper;  // the tile's first byte
  const std::uint8_t* lower;  // 2 bytes before its second row

  // The window of tile, whose bounds are b.
  static QuadWindow Of(const TileBlock::Tile& tile, const FastWindowBounds& b,
                       std::int64_t stride) {
    QuadWindow w;
    w.first = _mm256_setr_epi32(b.firstX, b.firstX, b.firstX, b.firstX, b.firstY, b.firstY,
                                b.firstY, b.firstY);
    w.end = _mm256_setr_epi32(b.endX, b.endX, b.endX, b.endX, b.endY, b.endY, b.endY, b.endY);
    w.originX = _mm_set1_epi32(b.originX);
    w.originY = _mm_set1_epi32(b.originY);
    w.weights = _mm_setr_epi16(3, b.stride, 3, b.stride, 3, b.stride, 3, b.stride);
    w.upper = tile.data;
    // Only ever offset into the tile's rows below the first: no pointer
    // before the tile is formed.
    w.lower = tile.data == nullptr ? nullptr : tile.data + (stride - 2);
    return w;
  }

  // Four bits a lane, set where the lane is inside: -1 if all eight are.
  int Inside(__m256i positions) const {
    const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(first, positions),
                                               _mm256_cmpgt_epi32(end, positions));
    return _mm256_movemask_epi8(inside);
  }
};

// Inside's bits of the first sample's x and y.
constexpr int kFirstSample = 0x000F000F;

// 8 bytes from each of a, b, c, d, as the four 64-bit lanes of a vector.
inline __m256i LoadRow(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                       const std::uint8_t* d) {
  const auto pair = [](const std::uint8_t* low, const std::uint8_t* high) {
    const __m128d lowHalf =
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low)));
    return _mm_castpd_si128(_mm_loadh_pd(lowHalf, reinterpret_cast<const double*>(high)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(a, b)), pair(c, d), 1);
}

// The bytes of 2^52's exponent, 0x30 then 0x43, into the 16-bit word of
// each 64-bit lane of row at byte e (0 or 6), which the kernel does not use.
template <int e>
__m256i WithExponent(__m256i row) {
  return _mm256_blend_epi16(row, _mm256_set1_epi16(0x4330), e == 6 ? 0x88 : 0x11);
}

// Byte i of each 64-bit lane of row, the exponent at byte e, as four
// doubles. A lane that holds the exponent of 2^52 over a byte b is the
// double 2^52 + b, exactly, and less 2^52 it is b: what a conversion gives.
template <int i, int e>
__m256d Channel(__m256i row) {
  constexpr char z = -1;  // a zero byte
  const __m256i pick =
      _mm256_setr_epi8(i, z, z, z, z, z, e, e + 1, i + 8, z, z, z, z, z, e + 8, e + 9,  //
                       i, z, z, z, z, z, e, e + 1, i + 8, z, z, z, z, z, e + 8, e + 9);
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(row, pick)), twoTo52);
}

// Channel ch of one output pixel in each lane: InterpolatePixel's operations
// in its order, so each lane rounds as it does.
template <int ch>
__m128i Mix(__m256i upper, __m256i lower, __m256d fx, __m256d gx, __m256d fy, __m256d gy) {
  // Upper row: P00 at bytes 0..2 of a lane, P10 at 3..5, the exponent at 6.
  // Lower row, loaded from 2 bytes earlier: the exponent at 0, P01 at 2..4,
  // P11 at 5..7.
  // (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy
  const __m256d upperMix = _mm256_add_pd(_mm256_mul_pd(Channel<ch, 6>(upper), gx),
                                         _mm256_mul_pd(Channel<ch + 3, 6>(upper), fx));
  const __m256d lowerMix = _mm256_add_pd(_mm256_mul_pd(Channel<ch + 2, 0>(lower), gx),
                                         _mm256_mul_pd(Channel<ch + 5, 0>(lower), fx));
  return _mm256_cvttpd_epi32(
      _mm256_add_pd(_mm256_mul_pd(upperMix, gy), _mm256_mul_pd(lowerMix, fy)));
}

// A quad's two source rows, as its kernel reads them: the upper row from
// each sample's P00 on, 8 bytes, 2 past P10, which stays in the tile as that
// row is never its last; the lower row from 2 bytes before each P01, which
// never is its first. u and l are the first bytes of the two rows that
// offset[i] counts from. The exponent of 2^52 in the bytes not used.
struct QuadRows {
  __m256i upper, lower;
};

inline QuadRows LoadQuad(const std::uint8_t* u, const std::uint8_t* l,
                         const std::int32_t (&offset)[4]) {
  return {WithExponent<6>(LoadRow(u + offset[0], u + offset[1], u + offset[2], u + offset[3])),
          WithExponent<0>(LoadRow(l + offset[0], l + offset[1], l + offset[2], l + offset[3]))};
}

// Four output pixels at once, the 12 bytes at out: InterpolatePixel for the
// samples of rows, each with its 2 x 2 neighbourhood there. Lane i of fx and
// fy belongs to sample i. Every lane performs exactly InterpolatePixel's
// operations in its order, so the bytes are the same.
inline void MixQuad(const QuadRows& rows, __m256d fx, __m256d fy, std::uint8_t* out) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d gx = _mm256_sub_pd(one, fx);
  const __m256d gy = _mm256_sub_pd(one, fy);
  const __m128i c0 = Mix<0>(rows.upper, rows.lower, fx, gx, fy, gy);
  const __m128i c1 = Mix<1>(rows.upper, rows.lower, fx, gx, fy, gy);
  const __m128i c2 = Mix<2>(rows.upper, rows.lower, fx, gx, fy, gy);
  // Truncated first and saturated to a byte afterwards, as the pair kernel
  // does, which gives Interpolate's clamped byte. Bytes a0 b0 c0 d0 a1 b1 c1
  // d1 a2 b2 c2 d2, put in pixel order.
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c2));
  const __m128i pixels =
      _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pixels);
  const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(pixels, 2));
  std::memcpy(out + 8, &last, sizeof last);
}

bool SameTile(const TileBlock::Tile& a, const TileBlock::Tile& b) {
  return a.data == b.data && a.x0 == b.x0 && a.y0 == b.y0;
}

}  // namespace

// In batches, first every quad's place, then every quad's bytes, as the
// pairs do: short loops whose iterations the processor can overlap. The
// second loads each quad's rows while it mixes the quad before, so that the
// loads do not wait behind a quad's long chain of arithmetic (on 32-bit x86,
// where that needs the stack, each quad's rows as it mixes them).
std::size_t SampleQuadsAvx2(const TileBlock& block, std::int64_t stride, std::size_t count,
                            const double* x, const double* y, TileBlock::Tile& currentTile,
                            FastWindowBounds& currentBounds, std::uint8_t* out) {
  constexpr std::size_t kBatchQuads = 16;
  // Locals, not the references: the byte stores could alias them.
  TileBlock::Tile tile = currentTile;
  FastWindowBounds bounds = currentBounds;
  QuadWindow window = QuadWindow::Of(tile, bounds, stride);
  const auto enter = [&] {
    bounds = FastWindowOf(tile, stride);
    window = QuadWindow::Of(tile, bounds, stride);
  };
  std::size_t c = 0;
  while (c + 4 <= count) {
    const std::size_t left = (count - c) / 4;
    const std::size_t quads = left < kBatchQuads ? left : kBatchQuads;
    // Where the kernel reads each quad's rows: the tile, or gathered.
    const std::uint8_t* uppers[kBatchQuads];
    const std::uint8_t* lowers[kBatchQuads];
    alignas(16) std::int32_t offsets[kBatchQuads][4];
    __m256d fractionsX[kBatchQuads], fractionsY[kBatchQuads];
    alignas(16) std::uint8_t gathered[kBatchQuads][2][4][8];
    for (std::size_t k = 0; k < quads; ++k) {
      const __m256d px = _mm256_loadu_pd(x + c + 4 * k);
      const __m256d py = _mm256_loadu_pd(y + c + 4 * k);
      // SplitPosition for all four: truncation toward zero, fraction p - i.
      // A position without int32 truncates to INT32_MIN, which no window
      // holds.
      const __m128i ix = _mm256_cvttpd_epi32(px);
      const __m128i iy = _mm256_cvttpd_epi32(py);
      const __m256i ixy = _mm256_inserti128_si256(_mm256_castsi128_si256(ix), iy, 1);
      int inside = window.Inside(ixy);
      if (inside != -1) {
        // Perhaps the run entered the next tile; the first sample tells,
        // unless it is still in this one, as at most seams.
        bool found = true;
        if ((inside & kFirstSample) != kFirstSample) {
          const TileBlock::Tile before = tile;
          found = FindQuadTile(block, _mm_cvtsi128_si32(ix), _mm_cvtsi128_si32(iy), tile);
          if (found && !SameTile(tile, before)) {
            enter();
            inside = window.Inside(ixy);
          }
        }
        if (!found || inside != -1) {
          // Each sample's neighbourhood by the general rules, which may
          // move the tile on; one call for the four.
          const TileBlock::Tile last = tile;
          alignas(32) double fx[4], fy[4];
          GatherQuad(block, x + c + 4 * k, y + c + 4 * k, tile, gathered[k][0], gathered[k][1], fx,
                     fy);
          for (std::size_t i = 0; i < 4; ++i) offsets[k][i] = static_cast<std::int32_t>(8 * i);
          if (!SameTile(tile, last)) enter();
          fractionsX[k] = _mm256_load_pd(fx);
          fractionsY[k] = _mm256_load_pd(fy);
          uppers[k] = gathered[k][0][0];
          lowers[k] = gathered[k][1][0];
          continue;
        }
      }
      fractionsX[k] = _mm256_sub_pd(px, _mm256_cvtepi32_pd(ix));
      fractionsY[k] = _mm256_sub_pd(py, _mm256_cvtepi32_pd(iy));
      // Offsets in the tile, dy * stride + dx * 3 for all four, in one
      // multiply-add of 16-bit lanes dx, dy of each sample.
      const __m128i d = _mm_packs_epi32(_mm_sub_epi32(ix, window.originX),
                                        _mm_sub_epi32(iy, window.originY));  // dx0..3, dy0..3
      _mm_store_si128(
          reinterpret_cast<__m128i*>(offsets[k]),
          _mm_madd_epi16(_mm_unpacklo_epi16(d, _mm_unpackhi_epi64(d, d)), window.weights));
      uppers[k] = window.upper;
      lowers[k] = window.lower;
      // The row below the lower one, which the next output row is likely to
      // need, on its way to the cache while this batch is worked out.
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(window.lower) +
                                                 offsets[k][0] + 2 * stride),
                   _MM_HINT_T0);
    }
#if defined(__i386__)
    // With 8 vector registers the next quad's rows do not stay in registers
    // while this one mixes: they would go to the stack and back, which
    // costs more than the wait the early loads save.
    for (std::size_t k = 0; k < quads; ++k, c += 4, out += 4 * kPixelBytes) {
      MixQuad(LoadQuad(uppers[k], lowers[k], offsets[k]), fractionsX[k], fractionsY[k], out);
    }
#else
    QuadRows rows = LoadQuad(uppers[0], lowers[0], offsets[0]);
    for (std::size_t k = 0; k < quads; ++k, c += 4, out += 4 * kPixelBytes) {
      const QuadRows next =
          k + 1 < quads ? LoadQuad(uppers[k + 1], lowers[k + 1], offsets[k + 1]) : rows;
      MixQuad(rows, fractionsX[k], fractionsY[k], out);
      rows = next;
    }
#endif
  }
  currentTile = tile;
  currentBounds = bounds;
  return c;
}

}  // namespace velkor
