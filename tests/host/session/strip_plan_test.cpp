// The strips of a large output: every row once, in order, each a row of the
// whole image, within the budget where the budget allows.
#include "host/session/strip_plan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velkor::host {
namespace {

constexpr GeoRect kWhole = {4.4, 51.8, 5.6, 52.4};

// About as many tiles as a strip of the width at the output's own zoom
// needs: a partial tile row above and below.
std::size_t TilesOf(int width, int rows) {
  return static_cast<std::size_t>((width / 256 + 2) * (rows / 256 + 2));
}

void ExpectRowsOfTheWhole(const std::vector<Strip>& strips, int height) {
  ASSERT_FALSE(strips.empty());
  int next = 0;
  for (const Strip& s : strips) {
    EXPECT_EQ(s.firstRow, next);
    EXPECT_GE(s.rows, 1);
    EXPECT_EQ(s.centres.west, kWhole.west);
    EXPECT_EQ(s.centres.east, kWhole.east);
    EXPECT_EQ(s.centres.north, RowLatitude(kWhole, height, s.firstRow));
    EXPECT_EQ(s.centres.south, RowLatitude(kWhole, height, s.firstRow + s.rows - 1));
    next += s.rows;
  }
  EXPECT_EQ(next, height);
  EXPECT_EQ(strips.front().centres.north, kWhole.north);
  EXPECT_EQ(strips.back().centres.south, kWhole.south);
}

struct PlanCase {
  const char* why;
  int width, height;
  std::size_t budgetMb;
  int threads;
  std::size_t strips;  // 0: more than one, any number
};

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, CoverEveryRowOnceWithinTheBudget) {
  const PlanCase& c = GetParam();
  const StripBudget budget{c.budgetMb << 20, c.threads};
  const std::vector<Strip> strips =
      PlanStrips(kWhole, c.width, c.height, budget,
                 [&](const GeoRect&, int rows) { return TilesOf(c.width, rows); });
  ExpectRowsOfTheWhole(strips, c.height);
  if (c.strips != 0) {
    EXPECT_EQ(strips.size(), c.strips);
  } else {
    EXPECT_GT(strips.size(), 1u);
  }
  // The plug-in's image is a 32-bit byte count.
  for (const Strip& s : strips) {
    EXPECT_LE(std::uint64_t{3} * c.width * s.rows, std::uint64_t{0xFFFFFFFF});
  }
  if (strips.size() > 1) {
    // As tall as lets every thread run within the budget, but no shorter
    // than a tile row of output; whole rows of 256-row blocks, all but the
    // last of one height.
    const std::size_t share = budget.bytes / c.threads;
    for (const Strip& s : strips) {
      EXPECT_TRUE(s.bytes <= share || s.rows <= 256) << s.rows << " rows, " << s.bytes << " bytes";
      if (&s != &strips.back()) {
        EXPECT_EQ(s.rows, strips.front().rows);
        EXPECT_EQ(s.rows % 256, 0) << s.rows;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Plans,
                         ::testing::Values(PlanCase{"fits", 4000, 3000, 1024, 16, 1},
                                           PlanCase{"over budget", 20000, 20000, 1024, 16, 0},
                                           PlanCase{"one thread", 20000, 20000, 1024, 1, 0},
                                           PlanCase{"tiny budget", 3000, 1000, 1, 4, 4},
                                           PlanCase{"tiny budget, small", 3000, 100, 1, 4, 1},
                                           PlanCase{"past 4 GB", 200000, 8000, 1 << 20, 1, 0}),
                         [](const auto& info) {
                           std::string name = info.param.why;
                           for (char& ch : name) ch = std::isalnum(ch) ? ch : '_';
                           return name;
                         });

// A rectangle the plug-in names no tile for (too many at once) is never
// taken for a small one.
TEST(Plans, NoTilesNamedCountsAsTooLarge) {
  const std::vector<Strip> strips =
      PlanStrips(kWhole, 10000, 10000, {std::size_t{1024} << 20, 4},
                 [](const GeoRect&, int rows) { return rows > 2000 ? 0 : TilesOf(10000, rows); });
  ExpectRowsOfTheWhole(strips, 10000);
  EXPECT_GT(strips.size(), 1u);
  for (const Strip& s : strips) EXPECT_LE(s.rows, 2000);
}

}  // namespace
}  // namespace velkor::host
