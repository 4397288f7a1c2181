#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace velkor {

// Every double-to-integer conversion of the grid and the compositor goes
// through here: the system truncates toward zero, never floors or rounds.
//
// Converting a double outside the target's range is undefined behaviour, so
// the conversion reports whether the value had an int32 at all (finite and
// within range after truncation).
inline bool TruncateToInt32(double value, std::int32_t& out) {
  // 2^31 exactly; every double below it truncates into range.
  constexpr double kLimit = 2147483648.0;
  if (!(value > -kLimit - 1.0 && value < kLimit)) {  // also false for NaN
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace velkor
