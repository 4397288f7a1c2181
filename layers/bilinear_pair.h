#pragma once

#include <cstdint>
#include <cstring>

#include "grid/sse2.h"
#include "layers/bilinear_kernel.h"

namespace velkor {

// Two output pixels at once, the 6 bytes at out: InterpolatePixel for the
// samples a and b, whose 2 x 2 neighbourhoods each lie in one tile (the right
// neighbour 3 bytes on, the lower one stride bytes on). Lane 0 of fx and fy
// belongs to a, lane 1 to b. The lanes are the two pixels and each channel is
// one vector; every lane performs exactly InterpolatePixel's operations in
// its order, so the bytes are the same.
#ifdef VELKOR_HAVE_SSE2

namespace bilinear_pair_detail {

// The neighbour bytes of one source row of both samples, interleaved a, b,
// as six pairs of doubles: c0, c1, c2 of the left pixel, then of the right.
inline void Widen(__m128i interleaved, __m128d (&values)[6]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words0 = _mm_unpacklo_epi8(interleaved, zero);  // bytes 0-3 of a and b
  const __m128i words1 = _mm_unpackhi_epi8(interleaved, zero);  // bytes 4-7
  const __m128i dwords[3] = {_mm_unpacklo_epi16(words0, zero), _mm_unpackhi_epi16(words0, zero),
                             _mm_unpacklo_epi16(words1, zero)};
  for (int i = 0; i < 3; ++i) {
    values[2 * i] = _mm_cvtepi32_pd(dwords[i]);
    values[2 * i + 1] = _mm_cvtepi32_pd(_mm_srli_si128(dwords[i], 8));
  }
}

}  // namespace bilinear_pair_detail

// Reads 8 bytes from each source row of a sample, so the caller guarantees
// that 2 bytes beyond the right neighbour still belong to the row.
inline void InterpolatePixelPair(const std::uint8_t* a, const std::uint8_t* b, std::int64_t stride,
                                 __m128d fx, __m128d fy, std::uint8_t* out) {
  using bilinear_pair_detail::Widen;
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  };
  __m128d upper[6], lower[6];  // P00 c0..c2, P10 c0..c2; P01 c0..c2, P11 c0..c2
  Widen(_mm_unpacklo_epi8(load(a), load(b)), upper);
  Widen(_mm_unpacklo_epi8(load(a + stride), load(b + stride)), lower);

  const __m128d one = _mm_set1_pd(1.0);
  const __m128d gx = _mm_sub_pd(one, fx);
  const __m128d gy = _mm_sub_pd(one, fy);
  __m128i truncated[3];  // channel c of a in lane 0, of b in lane 1
  for (int ch = 0; ch < 3; ++ch) {
    // (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy
    const __m128d upperMix = _mm_add_pd(_mm_mul_pd(upper[ch], gx), _mm_mul_pd(upper[3 + ch], fx));
    const __m128d lowerMix = _mm_add_pd(_mm_mul_pd(lower[ch], gx), _mm_mul_pd(lower[3 + ch], fx));
    truncated[ch] =
        _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(upperMix, gy), _mm_mul_pd(lowerMix, fy)));
  }
  // Interpolate clamps to [0, 255] and then truncates. With both fractions
  // inside (-1, 1) a value stays far inside the int32 range, so truncating
  // first and saturating to a byte afterwards gives the same byte: a value
  // below 0 truncates to 0 or less, one above 255 to 255 or more.
  // Bytes a0 a1 b0 b1 a2 b2, rearranged to a0 a1 a2 b0 | b1 b2 in integer
  // registers, which the vector unit's shuffles would otherwise crowd.
  const __m128i words =
      _mm_packs_epi32(_mm_unpacklo_epi32(truncated[0], truncated[1]), truncated[2]);
  const __m128i bytes = _mm_packus_epi16(words, words);
  const auto a01b01 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  const auto a2b2 = static_cast<std::uint32_t>(_mm_extract_epi16(bytes, 2));
  const std::uint32_t first = (a01b01 & 0xFFFFu) | (a2b2 & 0xFFu) << 16 | (a01b01 & 0xFF0000u) << 8;
  const auto last = static_cast<std::uint16_t>(a01b01 >> 24 | (a2b2 & 0xFF00u));
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + 4, &last, sizeof last);
}

#endif

}  // namespace velkor
