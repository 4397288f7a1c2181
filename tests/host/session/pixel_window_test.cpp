#include "host/session/pixel_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

namespace velkor::host {
namespace {

// A 10 x 10 grid of 1-degree pixels over 0..10 E, 40..50 N: centres at
// 0.5, 1.5, ... 9.5 and 49.5 ... 40.5.
const GeoRect kExtent{0, 40, 10, 50};

struct WindowCase {
  const char* why;
  GeoRect box;
  PixelWindow expected;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.why; }

class PixelsInsideBox : public testing::TestWithParam<WindowCase> {};

TEST_P(PixelsInsideBox, KeepsThePixelsWhoseCentresAreInside) {
  EXPECT_EQ(PixelsInside(kExtent, 10, 10, GetParam().box), GetParam().expected) << GetParam().why;
}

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

// The centres of a window's outer pixels, on the request's own grid: the
// whole grid lies half a pixel in on every side.
TEST(WindowCentres, AreTheOuterPixelsCentresOnTheRequestsGrid) {
  struct Case {
    const char* name;
    PixelWindow window;
    GeoRect centres;
  };
  const Case cases[] = {
      {"the whole grid", {0, 0, 10, 10}, {0.5, 40.5, 9.5, 49.5}},
      {"a part", {3, 1, 7, 2}, {3.5, 47.5, 9.5, 48.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GeoRect got = WindowCentres(kExtent, 10, 10, c.window);
    EXPECT_EQ(got.west, c.centres.west);
    EXPECT_EQ(got.east, c.centres.east);
    EXPECT_EQ(got.north, c.centres.north);
    EXPECT_EQ(got.south, c.centres.south);
  }
}

TEST(PixelsInside, NeverLetsAPixelCentreOutsideOnAnAwkwardGrid) {
  // Steps that are no binary fraction, edges that fall a rounding away.
  const GeoRect extent{-9.123456789, 36.7, 29.987654321, 72.45};
  const GeoRect box{-9.46748, 36.719386, 29.513738, 72.396297};
  for (int size : {1, 3, 255, 256, 4096}) {
    const PixelWindow w = PixelsInside(extent, size, size, box);
    ASSERT_FALSE(w.Empty()) << size;
    const GeoRect c = WindowCentres(extent, size, size, w);
    EXPECT_GE(c.west, box.west) << size;
    EXPECT_LE(c.east, box.east) << size;
    EXPECT_GE(c.south, box.south) << size;
    EXPECT_LE(c.north, box.north) << size;
    // And the next pixel out on each side is outside.
    const double dx = (extent.east - extent.west) / size;
    EXPECT_TRUE(w.column + w.width == size || c.east + dx > box.east) << size;
  }
}

// The window by looking at every centre: the indices whose centres lie in
// [low, high], a centre that is no number never among them.
void EveryCentre(int count, double low, double high, const std::function<double(int)>& centre,
                 int& first, int& size) {
  first = 0;
  size = 0;
  for (int i = 0; i < count; ++i) {
    const double v = centre(i);
    if (v >= low && v <= high) {
      if (size == 0) first = i;
      size = i - first + 1;
    }
  }
}

struct Spacing {
  const char* why;
  std::function<double(int)> centre;  // rises with the index
};

// Spacings the first step misjudges, or gives no number to divide by: the
// window is still that of the centres themselves, and found in bounded time.
TEST(PixelsInside, AnySpacingGivesTheWindowOfTheCentresThemselves) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const Spacing spacings[] = {
      {"even", [](int i) { return 1.0 * i; }},
      {"ever wider, as rows towards a pole", [](int i) { return 1.0 * i * i; }},
      {"ever closer", [](int i) { return 10 * std::sqrt(1.0 * i); }},
      {"the first two the same", [](int i) { return i < 2 ? 0.0 : i - 1.0; }},
      {"all the same", [](int) { return 5.0; }},
      {"an infinite first step", [&](int i) { return i == 0 ? -kInf : 1.0 * i; }},
      {"no number first", [&](int i) { return i == 0 ? kNan : 1.0 * i; }},
      {"no numbers at all", [&](int) { return kNan; }},
  };
  const double boxes[][2] = {{-1, 1000}, {0, 0},    {2.5, 7},      {5, 5},   {3.2, 3.8},
                             {50, 60},   {-10, -5}, {-kInf, kInf}, {kNan, 3}};
  constexpr int kSize = 12;
  for (const Spacing& s : spacings) {
    for (const auto& b : boxes) {
      int first = 0, size = 0;
      EveryCentre(kSize, b[0], b[1], s.centre, first, size);
      const PixelWindow want = size == 0 ? PixelWindow{} : PixelWindow{first, first, size, size};
      // Rows from the top: their latitudes fall as the index rises.
      const GeoRect box{b[0], -b[1], b[1], -b[0]};
      EXPECT_EQ(PixelsInside(kSize, kSize, box, s.centre, [&](int r) { return -s.centre(r); }),
                want)
          << s.why << " in [" << b[0] << ", " << b[1] << "]";
    }
  }
}

TEST(PixelsInside, AGridNarrowerThanTheRoundingOfItsCentres) {
  // Ten columns across one step of the doubles: the first five centres
  // round to the west edge, the others to the east edge, and the first
  // step is zero.
  const double west = 1.0, east = std::nextafter(1.0, 2.0);
  const GeoRect extent{west, 40, east, 50};
  EXPECT_EQ(PixelsInside(extent, 10, 10, {west, 0, west, 90}), (PixelWindow{0, 0, 5, 10}));
  EXPECT_EQ(PixelsInside(extent, 10, 10, {east, 0, 2, 90}), (PixelWindow{5, 0, 5, 10}));
  EXPECT_EQ(PixelsInside(extent, 10, 10, {0, 0, 2, 90}), (PixelWindow{0, 0, 10, 10}));
  // Edges too far apart for a double: every centre is infinite, none inside.
  EXPECT_TRUE(PixelsInside({-1e308, 40, 1e308, 50}, 10, 10, {0, 0, 2, 90}).Empty());
}

}  // namespace
}  // namespace velkor::host
