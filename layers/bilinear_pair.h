#pragma once

#include <cstdint>
#include <cstring>

#include "geodesy/double_pair.h"
#include "layers/bilinear_kernel.h"

namespace velkor {

// Two output pixels at once: InterpolatePixel for the samples a and b, whose
// 2 x 2 neighbourhoods each lie in one tile (the right neighbour 3 bytes on,
// the lower one stride bytes on). Lane 0 of fx and fy belongs to a, lane 1 to
// b. In SSE2 the lanes are the two pixels and each channel is one vector; every
// lane performs exactly InterpolatePixel's operations in its order, so the
// bytes are the same.
#ifdef VELKOR_HAVE_SSE2

namespace bilinear_pair_detail {

// Bytes 0 to 5 from p (one pixel and its right neighbour) in the low 64 bits,
// without reading further.
inline __m128i LoadSixBytes(const std::uint8_t* p) {
  std::uint32_t first = 0;
  std::uint16_t last = 0;
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&last, p + 4, sizeof last);
  return _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(first)), last, 2);
}

// The six neighbour bytes of a row, interleaved a, b, as six pairs of doubles:
// c0, c1, c2 of the left pixel, then of the right pixel.
inline void Widen(__m128i interleaved, __m128d (&values)[6]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words0 = _mm_unpacklo_epi8(interleaved, zero);  // bytes 0-3 of a and b
  const __m128i words1 = _mm_unpackhi_epi8(interleaved, zero);  // bytes 4-5 (and garbage)
  const __m128i dwords[3] = {_mm_unpacklo_epi16(words0, zero), _mm_unpackhi_epi16(words0, zero),
                             _mm_unpacklo_epi16(words1, zero)};
  for (int i = 0; i < 3; ++i) {
    values[2 * i] = _mm_cvtepi32_pd(dwords[i]);
    values[2 * i + 1] = _mm_cvtepi32_pd(_mm_srli_si128(dwords[i], 8));
  }
}

}  // namespace bilinear_pair_detail

inline void InterpolatePixelPair(const std::uint8_t* a, const std::uint8_t* b, std::int64_t stride,
                                 __m128d fx, __m128d fy, std::uint8_t* outA, std::uint8_t* outB) {
  using namespace bilinear_pair_detail;
  const __m128i rowsA = _mm_unpacklo_epi64(LoadSixBytes(a), LoadSixBytes(a + stride));
  const __m128i rowsB = _mm_unpacklo_epi64(LoadSixBytes(b), LoadSixBytes(b + stride));
  __m128d upper[6], lower[6];  // P00 c0..c2, P10 c0..c2; P01 c0..c2, P11 c0..c2
  Widen(_mm_unpacklo_epi8(rowsA, rowsB), upper);
  Widen(_mm_unpackhi_epi8(rowsA, rowsB), lower);

  const __m128d one = _mm_set1_pd(1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d top = _mm_set1_pd(255.0);
  const __m128d gx = _mm_sub_pd(one, fx);
  const __m128d gy = _mm_sub_pd(one, fy);
  for (int ch = 0; ch < 3; ++ch) {
    // (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy
    const __m128d upperMix = _mm_add_pd(_mm_mul_pd(upper[ch], gx), _mm_mul_pd(upper[3 + ch], fx));
    const __m128d lowerMix = _mm_add_pd(_mm_mul_pd(lower[ch], gx), _mm_mul_pd(lower[3 + ch], fx));
    const __m128d value = _mm_add_pd(_mm_mul_pd(upperMix, gy), _mm_mul_pd(lowerMix, fy));
    // The clamp of Interpolate: value is never NaN here, so min and max agree.
    const __m128i bytes = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(value, zero), top));
    outA[ch] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(bytes));
    outB[ch] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
  }
}

#endif

}  // namespace velkor
