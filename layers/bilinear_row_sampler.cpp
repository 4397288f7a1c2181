#include "layers/bilinear_row_sampler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "grid/vector_path.h"
#include "layers/bilinear_kernel.h"
#include "layers/bilinear_pair.h"
#include "layers/bilinear_quads.h"
#include "layers/pair_window.h"

namespace velkor {

namespace {

constexpr std::int64_t kPixelBytes = TileBlock::kBytesPerPixel;

// One sample by the general rules: its tile found anew if it left the last
// one, its neighbours addressed one by one where they cross a seam or leave
// the block.
void SamplePixel(const TileBlock& block, double x, double y, TileBlock::Tile& tile,
                 std::uint8_t* out) {
  std::int64_t ix = 0, iy = 0;
  double fx = 0, fy = 0;
  SplitPosition(x, ix, fx);
  SplitPosition(y, iy, fy);
  if (!tile.HoldsQuad(ix, iy) && !block.QuadTileAt(ix, iy, tile)) {
    InterpolatePixel(block.PixelAt(ix, iy), block.PixelAt(ix + 1, iy), block.PixelAt(ix, iy + 1),
                     block.PixelAt(ix + 1, iy + 1), fx, fy, out);
    return;
  }
  const std::int64_t stride = block.RowStrideBytes();
  const std::uint8_t* p00 = tile.data + (iy - tile.y0) * stride + (ix - tile.x0) * kPixelBytes;
  InterpolatePixel(p00, p00 + kPixelBytes, p00 + stride, p00 + stride + kPixelBytes, fx, fy, out);
}

// One sample of GatherQuad.
void GatherNeighbourhood(const TileBlock& block, double x, double y, TileBlock::Tile& tile,
                         std::uint8_t* upper, std::uint8_t* lower, double& fx, double& fy) {
  std::int64_t ix = 0, iy = 0;
  SplitPosition(x, ix, fx);
  SplitPosition(y, iy, fy);
  const std::uint8_t* p[4];
  if (tile.HoldsQuad(ix, iy)) {
    const std::int64_t stride = block.RowStrideBytes();
    p[0] = tile.data + (iy - tile.y0) * stride + (ix - tile.x0) * kPixelBytes;
    p[1] = p[0] + kPixelBytes;
    p[2] = p[0] + stride;
    p[3] = p[2] + kPixelBytes;
  } else {
    block.Neighbourhood(ix, iy, p, tile);
  }
  std::memcpy(upper, p[0], kPixelBytes);
  std::memcpy(upper + kPixelBytes, p[1], kPixelBytes);
  upper[6] = upper[7] = 0;
  lower[0] = lower[1] = 0;
  std::memcpy(lower + 2, p[2], kPixelBytes);
  std::memcpy(lower + 2 + kPixelBytes, p[3], kPixelBytes);
}

}  // namespace

void GatherQuad(const TileBlock& block, const double* x, const double* y, TileBlock::Tile& tile,
                std::uint8_t (&upper)[4][8], std::uint8_t (&lower)[4][8], double* fx, double* fy) {
  for (std::size_t i = 0; i < 4; ++i) {
    GatherNeighbourhood(block, x[i], y[i], tile, upper[i], lower[i], fx[i], fy[i]);
  }
}

bool FindQuadTile(const TileBlock& block, std::int64_t x, std::int64_t y, TileBlock::Tile& tile) {
  return block.QuadTileAt(x, y, tile);
}

FastWindowBounds FastWindowOf(const TileBlock::Tile& tile, std::int64_t stride) {
  const auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max()));
  };
  constexpr std::int64_t kMax16 = 32767;
  FastWindowBounds b;  // empty
  if (tile.data == nullptr || stride > kMax16 || tile.xEnd - tile.x0 >= kMax16 ||
      tile.yEnd - tile.y0 >= kMax16) {
    return b;
  }
  b.originX = static_cast<std::int32_t>(tile.x0);
  b.originY = static_cast<std::int32_t>(tile.y0);
  b.firstX = clamp(tile.x0);
  b.firstY = clamp(tile.y0);
  b.endX = clamp(tile.xEnd);
  b.endY = clamp(tile.yEnd);
  b.pairEndX = clamp(tile.xEnd - 1);
  b.stride = static_cast<std::int16_t>(stride);
  return b;
}

namespace {

// The run from its start, two samples at a time while two are left;
// returns how many it wrote. A pair whose samples both lie in the window
// goes the fast way, any other pixel by pixel; tile and window follow the
// samples.
#ifdef VELKOR_HAVE_SSE2
// In batches, first every pair's place, then every pair's bytes: short
// loops whose iterations the processor can overlap, where one long one
// would wait for each step.
std::size_t SamplePairs(const TileBlock& block, std::size_t count, const double* x, const double* y,
                        TileBlock::Tile& currentTile, PairWindow& currentWindow,
                        std::uint8_t* out) {
  constexpr std::size_t kBatchPairs = 16;
  const std::int64_t stride = block.RowStrideBytes();
  // Locals, not the references: the byte stores below could alias them,
  // which would make the compiler reload them for every pixel.
  TileBlock::Tile tile = currentTile;
  PairWindow window = currentWindow;
  std::size_t c = 0;
  while (c + 2 <= count) {
    const std::size_t pairs = std::min(kBatchPairs, (count - c) / 2);
    const std::uint8_t* sources[2 * kBatchPairs];  // null: the pair goes pixel by pixel
    __m128d fractionsX[kBatchPairs], fractionsY[kBatchPairs];

    for (std::size_t k = 0; k < pairs; ++k) {
      const __m128d px = _mm_loadu_pd(x + c + 2 * k);
      const __m128d py = _mm_loadu_pd(y + c + 2 * k);
      // SplitPosition for both: truncation toward zero, fraction p - i. A
      // position without int32 truncates to INT32_MIN, which no window holds.
      const __m128i ix = _mm_cvttpd_epi32(px);
      const __m128i iy = _mm_cvttpd_epi32(py);
      const __m128i ixy = _mm_unpacklo_epi64(ix, iy);  // x of a, x of b, y of a, y of b
      if (!window.Holds(ixy)) {
        // Perhaps the run entered the next tile; the first sample tells.
        const std::int64_t ixA = _mm_cvtsi128_si32(ix), iyA = _mm_cvtsi128_si32(iy);
        if (!block.QuadTileAt(ixA, iyA, tile) ||
            !(window = PairWindow::Of(tile, stride)).Holds(ixy)) {
          sources[2 * k] = nullptr;
          continue;
        }
      }
      fractionsX[k] = _mm_sub_pd(px, _mm_cvtepi32_pd(ix));
      fractionsY[k] = _mm_sub_pd(py, _mm_cvtepi32_pd(iy));
      // Offsets in the tile, dy * stride + dx * 3 for both, in one
      // multiply-add of 16-bit lanes dx a, dy a, dx b, dy b.
      const __m128i d = _mm_packs_epi32(_mm_sub_epi32(ixy, window.origin), _mm_setzero_si128());
      const __m128i offsets =
          _mm_madd_epi16(_mm_shufflelo_epi16(d, _MM_SHUFFLE(3, 1, 2, 0)), window.weights);
      sources[2 * k] = tile.data + _mm_cvtsi128_si32(offsets);
      sources[2 * k + 1] = tile.data + _mm_cvtsi128_si32(_mm_shuffle_epi32(offsets, 1));
    }

    for (std::size_t k = 0; k < pairs; ++k, c += 2, out += 2 * kPixelBytes) {
      if (sources[2 * k] != nullptr) {
        InterpolatePixelPair(sources[2 * k], sources[2 * k + 1], stride, fractionsX[k],
                             fractionsY[k], out);
      } else {
        TileBlock::Tile scratch = tile;  // the batch's tile stays as the first loop left it
        SamplePixel(block, x[c], y[c], scratch, out);
        SamplePixel(block, x[c + 1], y[c + 1], scratch, out + kPixelBytes);
      }
    }
  }
  currentTile = tile;
  currentWindow = window;
  return c;
}
#else
// Without SSE2 there are no pairs: every sample goes the general way.
std::size_t SamplePairs(const TileBlock&, std::size_t, const double*, const double*,
                        TileBlock::Tile&, PairWindow&, std::uint8_t*) {
  return 0;
}
#endif

}  // namespace

BilinearRowSampler::BilinearRowSampler(const TileBlock& block, std::uint8_t* pixels,
                                       std::size_t width)
    : block_(block),
      pixels_(pixels),
      width_(width),
      quads_(ActiveVectorPath() == VectorPath::Avx2) {}

void BilinearRowSampler::OnRun(std::size_t row, std::size_t firstColumn, std::size_t count,
                               const double* x, const double* y) {
  std::uint8_t* const out = pixels_ + (row * width_ + firstColumn) * kPixelBytes;

  std::size_t c = 0;
#if defined(VELKOR_HAVE_AVX2_PATH)
  if (quads_) {
    c = SampleQuadsAvx2(block_, block_.RowStrideBytes(), count, x, y, tile_, bounds_, out);
  } else {
    c = SamplePairs(block_, count, x, y, tile_, window_, out);
  }
#else
  c = SamplePairs(block_, count, x, y, tile_, window_, out);
#endif

  // The few samples after the last four or two, or the whole run without SSE2.
  if (c < count) {
    TileBlock::Tile tile = tile_;  // a local, for the same reason as in SamplePairs
    for (; c < count; ++c) SamplePixel(block_, x[c], y[c], tile, out + c * kPixelBytes);
    tile_ = tile;
    window_ = PairWindow::Of(tile, block_.RowStrideBytes());
    bounds_ = FastWindowOf(tile, block_.RowStrideBytes());
  }
}

}  // namespace velkor
