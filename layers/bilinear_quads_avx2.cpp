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

  // All eight lanes inside.
  bool Holds(__m256i positions) const {
    const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(first, positions),
                                               _mm256_cmpgt_epi32(end, positions));
    return _mm256_movemask_epi8(inside) == -1;
  }
};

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

// The three channels of four output pixels, as truncated int32 lanes, as
// the 12 bytes at out. Truncated first and saturated to a byte afterwards,
// as the pair kernel does, which gives Interpolate's clamped byte. Bytes a0
// b0 c0 d0 a1 b1 c1 d1 a2 b2 c2 d2, put in pixel order.
inline void StorePixels(__m128i c0, __m128i c1, __m128i c2, std::uint8_t* out) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c2));
  const __m128i pixels =
      _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pixels);
  const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(pixels, 2));
  std::memcpy(out + 8, &last, sizeof last);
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
  StorePixels(c0, c1, c2, out);
}

#if defined(__i386__)
// The 32-bit kernel. A 32-bit x86 program has 8 vector registers, which
// hold neither the twelve masks of Mix nor a quad's four fractions and the
// rows it reads: the compiler put them on the stack and back for every quad.
// So each quad is laid out in memory once, for the kernel to take as memory
// operands: its fractions and their complements, and its two rows, loaded
// for the whole batch before any quad is mixed, so that the loads of the
// tile's bytes do not wait behind the arithmetic either. The lower row is
// shifted into the upper row's layout, which halves the masks: each serves
// both rows.
struct alignas(32) QuadPlan {
  __m256d fx, gx, fy, gy;
  __m256i upper, lower;  // the rows, as LoadPlanRows lays both out
  // Where the rows are read from: the upper row's 8 bytes at each pointer,
  // the lower row's at lowerDistance past it (2 bytes before each P01).
  const std::uint8_t* at[4];
  std::ptrdiff_t lowerDistance;
};

inline __m256d TwoTo52() { return _mm256_set1_pd(4503599627370496.0); }

// The plan's rows: P00 and P10 at bytes 0..5 of each 64-bit lane, P01 and
// P11 at bytes 0..5 of the lower (loaded from 2 bytes before P01, and
// shifted down by those 2), the exponent of 2^52 (the top 16 bits of
// twoTo52) at bytes 6 and 7 of both.
inline void LoadPlanRows(QuadPlan& plan, __m256i twoTo52) {
  const std::uint8_t* const* p = plan.at;
  const std::ptrdiff_t d = plan.lowerDistance;
  const __m256i upper = LoadRow(p[0], p[1], p[2], p[3]);
  const __m256i lower = _mm256_srli_epi64(LoadRow(p[0] + d, p[1] + d, p[2] + d, p[3] + d), 16);
  plan.upper = _mm256_blend_epi16(upper, twoTo52, 0x88);
  plan.lower = _mm256_blend_epi16(lower, twoTo52, 0x88);
}

// Byte i of each 64-bit lane of a plan's row, and its exponent, as the
// shuffle of Channel<i, 6> takes them.
template <int i>
__m256i Pick() {
  // z: a zero byte.
  constexpr char z = -1;
  return _mm256_setr_epi8(i, z, z, z, z, z, 6, 7, i + 8, z, z, z, z, z, 14, 15,  //
                          i, z, z, z, z, z, 6, 7, i + 8, z, z, z, z, z, 14, 15);
}

// Mix<ch> of a plan: the same operations on the same values, in the same
// order for each lane; only the two rows share each mask.
template <int ch>
__m128i MixPlan(const QuadPlan& plan, __m256d twoTo52) {
  const auto value = [&](__m256i row, __m256i pick) {
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(row, pick)), twoTo52);
  };
  // (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy
  const __m256i left = Pick<ch>();
  __m256d upperMix = _mm256_mul_pd(value(plan.upper, left), plan.gx);
  __m256d lowerMix = _mm256_mul_pd(value(plan.lower, left), plan.gx);
  const __m256i right = Pick<ch + 3>();
  upperMix = _mm256_add_pd(upperMix, _mm256_mul_pd(value(plan.upper, right), plan.fx));
  lowerMix = _mm256_add_pd(lowerMix, _mm256_mul_pd(value(plan.lower, right), plan.fx));
  return _mm256_cvttpd_epi32(
      _mm256_add_pd(_mm256_mul_pd(upperMix, plan.gy), _mm256_mul_pd(lowerMix, plan.fy)));
}

// MixQuad of a plan.
inline void MixPlanQuad(const QuadPlan& plan, std::uint8_t* out) {
  const __m256d twoTo52 = TwoTo52();
  const __m128i c0 = MixPlan<0>(plan, twoTo52);
  const __m128i c1 = MixPlan<1>(plan, twoTo52);
  const __m128i c2 = MixPlan<2>(plan, twoTo52);
  StorePixels(c0, c1, c2, out);
}
#endif

bool SameTile(const TileBlock::Tile& a, const TileBlock::Tile& b) {
  return a.data == b.data && a.x0 == b.x0 && a.y0 == b.y0;
}

constexpr std::size_t kBatchQuads = 16;

// A batch's quads as the 64-bit kernel takes them, with 16 vector registers:
// the fractions, and the rows' pointers and offsets, from which each quad's
// rows are loaded while the quad before it mixes, so that the loads do not
// wait behind a quad's long chain of arithmetic.
class RegisterBatch {
 public:
  void Gathered(std::size_t k, const std::uint8_t (&rows)[2][4][8], const double* fx,
                const double* fy) {
    for (std::size_t i = 0; i < 4; ++i) offsets_[k][i] = static_cast<std::int32_t>(8 * i);
    fractionsX_[k] = _mm256_load_pd(fx);
    fractionsY_[k] = _mm256_load_pd(fy);
    uppers_[k] = rows[0][0];
    lowers_[k] = rows[1][0];
  }

  void InTile(std::size_t k, __m256d fx, __m256d fy, __m128i offsets, const QuadWindow& window) {
    fractionsX_[k] = fx;
    fractionsY_[k] = fy;
    _mm_store_si128(reinterpret_cast<__m128i*>(offsets_[k]), offsets);
    uppers_[k] = window.upper;
    lowers_[k] = window.lower;
  }

  void Mix(std::size_t quads, std::uint8_t* out) const {
    QuadRows rows = LoadQuad(uppers_[0], lowers_[0], offsets_[0]);
    for (std::size_t k = 0; k < quads; ++k, out += 4 * kPixelBytes) {
      const QuadRows next =
          k + 1 < quads ? LoadQuad(uppers_[k + 1], lowers_[k + 1], offsets_[k + 1]) : rows;
      MixQuad(rows, fractionsX_[k], fractionsY_[k], out);
      rows = next;
    }
  }

 private:
  // Where the kernel reads each quad's rows: the tile, or gathered.
  const std::uint8_t* uppers_[kBatchQuads];
  const std::uint8_t* lowers_[kBatchQuads];
  alignas(16) std::int32_t offsets_[kBatchQuads][4];
  __m256d fractionsX_[kBatchQuads], fractionsY_[kBatchQuads];
};

#if defined(__i386__)
// A batch's quads as the 32-bit kernel takes them, as memory operands (see
// QuadPlan): every quad's plan, then every quad's rows, then every quad's
// bytes.
class PlannedBatch {
 public:
  void Gathered(std::size_t k, const std::uint8_t (&rows)[2][4][8], const double* fx,
                const double* fy) {
    QuadPlan& plan = plans_[k];
    plan.fx = _mm256_load_pd(fx);
    plan.fy = _mm256_load_pd(fy);
    plan.gx = _mm256_sub_pd(_mm256_set1_pd(1.0), plan.fx);
    plan.gy = _mm256_sub_pd(_mm256_set1_pd(1.0), plan.fy);
    for (std::size_t i = 0; i < 4; ++i) plan.at[i] = rows[0][i];
    plan.lowerDistance = rows[1][0] - rows[0][0];
  }

  void InTile(std::size_t k, __m256d fx, __m256d fy, __m128i offsets, const QuadWindow& window) {
    QuadPlan& plan = plans_[k];
    plan.fx = fx;
    plan.fy = fy;
    plan.gx = _mm256_sub_pd(_mm256_set1_pd(1.0), fx);
    plan.gy = _mm256_sub_pd(_mm256_set1_pd(1.0), fy);
    // The four pointers into the tile, which are 32-bit, in one addition.
    const __m128i upper =
        _mm_set1_epi32(static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(window.upper)));
    _mm_store_si128(reinterpret_cast<__m128i*>(plan.at), _mm_add_epi32(offsets, upper));
    plan.lowerDistance = window.lower - window.upper;
  }

  void Mix(std::size_t quads, std::uint8_t* out) {
    const __m256i twoTo52 = _mm256_castpd_si256(TwoTo52());
    for (std::size_t k = 0; k < quads; ++k) LoadPlanRows(plans_[k], twoTo52);
    for (std::size_t k = 0; k < quads; ++k, out += 4 * kPixelBytes) MixPlanQuad(plans_[k], out);
  }

 private:
  QuadPlan plans_[kBatchQuads];
};
using Batch = PlannedBatch;
#else
using Batch = RegisterBatch;
#endif

}  // namespace

// In batches, first every quad's place, then every quad's bytes, as the
// pairs do: short loops whose iterations the processor can overlap.
std::size_t SampleQuadsAvx2(const TileBlock& block, std::int64_t stride, std::size_t count,
                            const double* x, const double* y, TileBlock::Tile& currentTile,
                            FastWindowBounds& currentBounds, std::uint8_t* out) {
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
    Batch batch;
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
      if (!window.Holds(ixy)) {
        // Perhaps the run entered the next tile; the first sample tells.
        const TileBlock::Tile before = tile;
        const bool found = FindQuadTile(block, _mm_cvtsi128_si32(ix), _mm_cvtsi128_si32(iy), tile);
        if (found && !SameTile(tile, before)) enter();
        if (!found || !window.Holds(ixy)) {
          // Each sample's neighbourhood by the general rules, which may
          // move the tile on; one call for the four.
          const TileBlock::Tile last = tile;
          alignas(32) double fx[4], fy[4];
          GatherQuad(block, x + c + 4 * k, y + c + 4 * k, tile, gathered[k][0], gathered[k][1], fx,
                     fy);
          if (!SameTile(tile, last)) enter();
          batch.Gathered(k, gathered[k], fx, fy);
          continue;
        }
      }
      // Offsets in the tile, dy * stride + dx * 3 for all four, in one
      // multiply-add of 16-bit lanes dx, dy of each sample.
      const __m128i d = _mm_packs_epi32(_mm_sub_epi32(ix, window.originX),
                                        _mm_sub_epi32(iy, window.originY));  // dx0..3, dy0..3
      const __m128i offsets =
          _mm_madd_epi16(_mm_unpacklo_epi16(d, _mm_unpackhi_epi64(d, d)), window.weights);
      batch.InTile(k, _mm256_sub_pd(px, _mm256_cvtepi32_pd(ix)),
                   _mm256_sub_pd(py, _mm256_cvtepi32_pd(iy)), offsets, window);
      // The row below the lower one, which the next output row is likely to
      // need, on its way to the cache while this batch is worked out.
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(window.lower) +
                                                 _mm_cvtsi128_si32(offsets) + 2 * stride),
                   _MM_HINT_T0);
    }
    batch.Mix(quads, out);
    c += 4 * quads;
    out += 4 * kPixelBytes * quads;
  }
  currentTile = tile;
  currentBounds = bounds;
  return c;
}

}  // namespace velkor
