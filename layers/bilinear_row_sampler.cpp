#include "layers/bilinear_row_sampler.h"

#include "layers/bilinear_kernel.h"
#include "layers/bilinear_pair.h"

namespace velkor {

namespace {

constexpr std::int64_t kPixelBytes = TileBlock::kBytesPerPixel;

}  // namespace

// One sample by the general rules: its tile found anew if it left the last
// one, its neighbours addressed one by one where they cross a seam or leave
// the block.
void BilinearRowSampler::SamplePixel(double x, double y, TileBlock::Tile& tile,
                                     std::uint8_t* out) const {
  std::int64_t ix = 0, iy = 0;
  double fx = 0, fy = 0;
  SplitPosition(x, ix, fx);
  SplitPosition(y, iy, fy);
  if (!tile.HoldsQuad(ix, iy) && !block_.QuadTileAt(ix, iy, tile)) {
    InterpolatePixel(block_.PixelAt(ix, iy), block_.PixelAt(ix + 1, iy), block_.PixelAt(ix, iy + 1),
                     block_.PixelAt(ix + 1, iy + 1), fx, fy, out);
    return;
  }
  const std::int64_t stride = block_.RowStrideBytes();
  const std::uint8_t* p00 = tile.data + (iy - tile.y0) * stride + (ix - tile.x0) * kPixelBytes;
  InterpolatePixel(p00, p00 + kPixelBytes, p00 + stride, p00 + stride + kPixelBytes, fx, fy, out);
}

void BilinearRowSampler::OnRow(std::size_t row, const double* x, const double* y) {
  // Locals, not members: the byte stores below could alias a member, which
  // would make the compiler reload it for every pixel.
  const std::size_t width = width_;
  TileBlock::Tile tile = tile_;
  std::uint8_t* out = pixels_ + row * width * kPixelBytes;
  std::size_t c = 0;
#ifdef VELKOR_HAVE_SSE2
  // Pairs of samples whose positions have an int32 and whose neighbourhoods
  // both lie in the current tile; anything else goes pixel by pixel.
  const std::int64_t stride = block_.RowStrideBytes();
  const __m128d low = _mm_set1_pd(-2147483649.0);  // TruncateToInt32's range, exclusive
  const __m128d high = _mm_set1_pd(2147483648.0);
  for (; c + 2 <= width; c += 2, out += 2 * kPixelBytes) {
    const __m128d px = _mm_loadu_pd(x + c);
    const __m128d py = _mm_loadu_pd(y + c);
    const __m128d inRange = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(px, low), _mm_cmplt_pd(px, high)),
                                       _mm_and_pd(_mm_cmpgt_pd(py, low), _mm_cmplt_pd(py, high)));
    if (_mm_movemask_pd(inRange) == 3) {
      // SplitPosition for both: truncation toward zero, fraction p - i.
      const __m128i ix = _mm_cvttpd_epi32(px);
      const __m128i iy = _mm_cvttpd_epi32(py);
      const std::int64_t ixA = _mm_cvtsi128_si32(ix),
                         ixB = _mm_cvtsi128_si32(_mm_srli_si128(ix, 4));
      const std::int64_t iyA = _mm_cvtsi128_si32(iy),
                         iyB = _mm_cvtsi128_si32(_mm_srli_si128(iy, 4));
      if ((tile.HoldsQuad(ixA, iyA) || block_.QuadTileAt(ixA, iyA, tile)) &&
          tile.HoldsQuad(ixB, iyB)) {
        const __m128d fx = _mm_sub_pd(px, _mm_cvtepi32_pd(ix));
        const __m128d fy = _mm_sub_pd(py, _mm_cvtepi32_pd(iy));
        const std::uint8_t* a =
            tile.data + (iyA - tile.y0) * stride + (ixA - tile.x0) * kPixelBytes;
        const std::uint8_t* b =
            tile.data + (iyB - tile.y0) * stride + (ixB - tile.x0) * kPixelBytes;
        InterpolatePixelPair(a, b, stride, fx, fy, out, out + kPixelBytes);
        continue;
      }
    }
    SamplePixel(x[c], y[c], tile, out);
    SamplePixel(x[c + 1], y[c + 1], tile, out + kPixelBytes);
  }
#endif
  for (; c < width; ++c, out += kPixelBytes) SamplePixel(x[c], y[c], tile, out);
}

}  // namespace velkor
