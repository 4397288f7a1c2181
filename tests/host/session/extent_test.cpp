/*
 * Checks how a span and a resolution become a pixel count, and that a count outside the given
 * limits or a resolution not above zero gives none.
 */
#include <gtest/gtest.h>

#include "host/session/extent.h"

namespace velkor::host {
namespace {

TEST(PixelsForResolution, RoundsAsGdalDoesAndChecksTheRange) {
  struct Case {
    double span, resolution;
    bool betweenCentres;
    std::optional<int> pixels;
  } cases[] = {
      {1.0, 0.01, false, 100}, {1.0, 0.01, true, 101}, {1.0, 0.3, false, 3},  // 3.33 rounds down
      {1.0, 0.4, false, 3},                                                   // 2.5 rounds up
      {1.0, 2.0, false, {}},                                                  // 1 pixel: too few
      {1.0, 1.0, true, 2},     {1.0, 1e-9, false, {}},  // far beyond the largest size
      {1.0, 0.0, false, {}},   {1.0, -0.1, false, {}},
  };
  // Between centres there is one pixel more than steps: 1.0 / 0.01 is 100 steps and 101 pixels,
  // and 1.0 / 1.0 just reaches the minimum of 2.
  for (const Case& c : cases) {
    EXPECT_EQ(PixelsForResolution(c.span, c.resolution, c.betweenCentres, 2, 16384), c.pixels)
        << c.span << " / " << c.resolution << (c.betweenCentres ? " between centres" : "");
  }
}

}  // namespace
}  // namespace velkor::host
