/*
 * Checks that a world file written for pixel centres leads back to the outer edges it came from.
 * Each case insets an extent by half a pixel, checks that inset alone, then writes the text,
 * parses it and walks from the first pixel's centre out to all four edges.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "host/session/extent.h"
#include "render/outputs/world_file.h"

namespace velkor::render {
namespace {

using host::GeoRect;
using host::PixelCentresOfExtent;

// The world file of the pixel-centre rectangle puts the image's outer
// corners back on the edges given: what gdalinfo reports as its corners.
TEST(PixelCentresOfExtent, WorldFileCornersAreTheExtent) {
  struct Case {
    GeoRect extent;
    int width, height;
  } cases[] = {
      {{4.0, 50.0, 5.0, 51.0}, 100, 50},
      {{4.4, 51.8, 5.6, 52.4}, 480, 360},
      {{-1.25, 48.125, 0.5, 48.5}, 7, 3},
      {{14.0, 49.0, 14.0009765625, 49.0009765625}, 2, 2},
  };
  for (const Case& c : cases) {
    const GeoRect centres = PixelCentresOfExtent(c.extent, c.width, c.height);
    // First case: dx = 1 / 100 = 0.01 and dy = 1 / 50 = 0.02, so the centres start at 4.005 east
    // and 50.99 north.
    const double dx = (c.extent.east - c.extent.west) / c.width;
    const double dy = (c.extent.north - c.extent.south) / c.height;
    EXPECT_DOUBLE_EQ(centres.west, c.extent.west + dx / 2);
    EXPECT_DOUBLE_EQ(centres.east, c.extent.east - dx / 2);
    EXPECT_DOUBLE_EQ(centres.north, c.extent.north - dy / 2);
    EXPECT_DOUBLE_EQ(centres.south, c.extent.south + dy / 2);

    std::istringstream world(WorldFileText(centres, c.width, c.height));
    double a, d, b, e, x, y;
    // The order is that of a world file's lines: the two rotation terms stand between the x step
    // and the y step.
    world >> a >> d >> b >> e >> x >> y;
    EXPECT_NEAR(a, dx, 1e-15 * c.width);
    EXPECT_NEAR(e, -dy, 1e-15 * c.height);
    EXPECT_NEAR(x - a / 2, c.extent.west, 1e-12);
    // e is negative because rows run south, so taking away half of it moves north: 50.99 + 0.01 =
    // 51.
    EXPECT_NEAR(y - e / 2, c.extent.north, 1e-12);
    EXPECT_NEAR(x - a / 2 + a * c.width, c.extent.east, 1e-12);
    EXPECT_NEAR(y - e / 2 + e * c.height, c.extent.south, 1e-12);
  }
}

}  // namespace
}  // namespace velkor::render
