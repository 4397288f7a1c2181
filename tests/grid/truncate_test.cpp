/*
 * Checks TruncateToInt32 against a table of doubles: a value converts when its whole part fits
 * int32; NaN, infinities and larger magnitudes are refused.
 */
#include "grid/truncate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velkor {
namespace {

TEST(TruncateToInt32, TruncatesTowardZeroWithinRangeOnly) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The range applies after the fraction is dropped: -2147483648.9 becomes -2147483648 and fits,
  // while 2147483648.0 is one past the maximum.
  const struct {
    double value;
    bool converts;
    std::int32_t result;
  } cases[] = {
      {0.0, true, 0},
      {-0.9, true, 0},  // toward zero, not floor
      {-1.5, true, -1},
      {1.9999, true, 1},
      {2147483647.9, true, 2147483647},
      {2147483648.0, false, 0},
      {-2147483648.9, true, std::numeric_limits<std::int32_t>::min()},
      {-2147483649.0, false, 0},
      {1e300, false, 0},
      {-1e300, false, 0},
      {kInf, false, 0},
      {-kInf, false, 0},
      {kNaN, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.value);
    std::int32_t out = 0;
    EXPECT_EQ(TruncateToInt32(c.value, out), c.converts);
    // After a refusal out is not checked, so the 0 in those rows is only a filler.
    if (c.converts) {
      EXPECT_EQ(out, c.result);
    }
  }
}

}  // namespace
}  // namespace velkor
