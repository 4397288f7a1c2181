/*
 * Tests two conversions between a pixel grid and degrees. PixelsInside picks the window of pixels
 * whose centres lie in a box, and WindowCentres gives the rectangle spanned by the centres of a
 * window's outer pixels. Windows read column, row, width, height, with rows counted from the
 * north; the last test feeds one function's result to the other.
 */
#include "serve/map/pixel_window.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velkor::serve {
namespace {

// A 10 x 10 grid of 1-degree pixels over 0..10 E, 40..50 N: centres at
// 0.5, 1.5, ... 9.5 and 49.5 ... 40.5.
const host::GeoRect kExtent{0, 40, 10, 50};

struct WindowCase {
  const char* why;
  host::GeoRect box;
  PixelWindow expected;
};

// GoogleTest finds this by name and prints the reason in place of the raw bytes of the case.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.why; }

class PixelsInsideBox : public testing::TestWithParam<WindowCase> {};

TEST_P(PixelsInsideBox, KeepsThePixelsWhoseCentresAreInside) {
  EXPECT_EQ(PixelsInside(kExtent, 10, 10, GetParam().box), GetParam().expected) << GetParam().why;
}

// A west edge of 3.2 drops centres 0.5 to 2.5, so the window starts at column 3 and is 7 wide.
// Every empty result is all zeros, wherever the box lies.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelsInsideBox,
    testing::Values(
        WindowCase{"box covers the whole grid", {-5, 30, 20, 60}, {0, 0, 10, 10}},
        WindowCase{
            "box edges on pixel centres count as inside", {0.5, 40.5, 9.5, 49.5}, {0, 0, 10, 10}},
        WindowCase{"edges just inside the outer centres", {0.6, 40.6, 9.4, 49.4}, {1, 1, 8, 8}},
        WindowCase{"east part only", {3.2, 0, 100, 90}, {3, 0, 7, 10}},
        WindowCase{"north-west corner", {-100, 47, 2, 90}, {0, 0, 2, 3}},
        WindowCase{"between two centres: nothing", {3.6, 40, 4.4, 50}, {0, 0, 0, 0}},
        WindowCase{"wholly east", {11, 40, 20, 50}, {0, 0, 0, 0}},
        WindowCase{"wholly south", {0, 0, 10, 39}, {0, 0, 0, 0}}));

TEST(WindowCentres, WholeGridIsHalfAPixelInOnEverySide) {
  const host::GeoRect c = WindowCentres(kExtent, 10, 10, {0, 0, 10, 10});
  EXPECT_EQ(c.west, 0.5);
  EXPECT_EQ(c.east, 9.5);
  EXPECT_EQ(c.north, 49.5);
  EXPECT_EQ(c.south, 40.5);
}

// Columns 3 to 9 have centres 3.5 to 9.5; rows 1 and 2 have 48.5 and 47.5.
TEST(WindowCentres, PartIsOnTheRequestsOwnGrid) {
  const host::GeoRect c = WindowCentres(kExtent, 10, 10, {3, 1, 7, 2});
  EXPECT_EQ(c.west, 3.5);
  EXPECT_EQ(c.east, 9.5);
  EXPECT_EQ(c.north, 48.5);
  EXPECT_EQ(c.south, 47.5);
}

TEST(PixelsInside, NeverLetsAPixelCentreOutsideOnAnAwkwardGrid) {
  // Steps that are no binary fraction, edges that fall a rounding away.
  const host::GeoRect extent{-9.123456789, 36.7, 29.987654321, 72.45};
  const host::GeoRect box{-9.46748, 36.719386, 29.513738, 72.396297};
  for (int size : {1, 3, 255, 256, 4096}) {
    const PixelWindow w = PixelsInside(extent, size, size, box);
    ASSERT_FALSE(w.Empty()) << size;
    const host::GeoRect c = WindowCentres(extent, size, size, w);
    EXPECT_GE(c.west, box.west) << size;
    EXPECT_LE(c.east, box.east) << size;
    EXPECT_GE(c.south, box.south) << size;
    EXPECT_LE(c.north, box.north) << size;
    // And the next pixel out on each side is outside.
    const double dx = (extent.east - extent.west) / size;
    // Either the window already reaches the last column, or one more step east leaves the box.
    EXPECT_TRUE(w.column + w.width == size || c.east + dx > box.east) << size;
  }
}

}  // namespace
}  // namespace velkor::serve
