#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "grid/truncate.h"

namespace velkor {

// A grid coordinate as the integer pixel and the fraction inside it,
// truncating toward zero. A position with no int32 (non-finite, huge) is
// pinned to the far end of the plane with no fraction; the block then
// clamps it to its edge.
inline void SplitPosition(double p, std::int64_t& index, double& fraction) {
  std::int32_t i = 0;
  if (TruncateToInt32(p, i)) {
    index = i;
    fraction = p - i;
    return;
  }
  index = p > 0 ? std::numeric_limits<std::int32_t>::max()
                : std::numeric_limits<std::int32_t>::min();  // NaN too
  fraction = 0;
}

// One channel of the bilinear kernel; truncated, not rounded: 127.5 gives 127.
// The clamp changes no in-range value; it keeps a sample at an odd position
// from converting an out-of-range double.
inline std::uint8_t Interpolate(std::uint8_t p00, std::uint8_t p10, std::uint8_t p01,
                                std::uint8_t p11, double fx, double fy) {
  const double value = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// The 3 bytes of one output pixel from its four source pixels.
inline void InterpolatePixel(const std::uint8_t* p00, const std::uint8_t* p10,
                             const std::uint8_t* p01, const std::uint8_t* p11, double fx, double fy,
                             std::uint8_t* out) {
  for (int ch = 0; ch < 3; ++ch) {
    out[ch] = Interpolate(p00[ch], p10[ch], p01[ch], p11[ch], fx, fy);
  }
}

}  // namespace velkor
