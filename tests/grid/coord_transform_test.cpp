#include "grid/coord_transform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "allocation_probe.h"

namespace velkor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// A grid whose projection is the identity: a longitude is a pixel x and a
// latitude a pixel y, so the bounds of a request are its projected corners.
// Zooms 3 to 10 exist; anything coarser is served at 3.
class ToyGrid : public CoordTransform {
 public:
  struct Projection {
    double longitude, latitude;
    std::int32_t zoom;
  };

  explicit ToyGrid(std::int32_t tileWidth = 256, std::int32_t tileHeight = 256)
      : tileWidth_(tileWidth), tileHeight_(tileHeight) {}

  PixelPoint GeoToPixel(double longitude, double latitude, std::int32_t zoom) const override {
    projections.push_back({longitude, latitude, zoom});
    return PixelPoint{longitude, latitude};
  }
  std::int32_t GetTileWidth() const override { return tileWidth_; }
  std::int32_t GetTileHeight() const override { return tileHeight_; }
  bool NormalizeZoom(std::int32_t zoom, std::int32_t& normalised) const override {
    normalised = zoom < 3 ? 3 : zoom;
    return normalised <= 10;
  }
  std::u16string GetTileUrl(const TileKey& tile) const override {
    ++urlRequests;
    if (withoutUrl.count({tile.x, tile.y}) != 0) return {};
    const std::string text = "t" + std::to_string(tile.x) + "," + std::to_string(tile.y);
    return std::u16string(text.begin(), text.end());
  }

  std::set<std::pair<std::int32_t, std::int32_t>> withoutUrl;
  mutable std::vector<Projection> projections;
  mutable int urlRequests = 0;

 private:
  std::int32_t tileWidth_;
  std::int32_t tileHeight_;
};

TileList TilesOf(const CoordTransform& grid, const GeoBounds& bounds, std::int32_t zoom = 5) {
  TileList tiles;
  grid.GetTiles(bounds, zoom, tiles);
  return tiles;
}

TileList Keys(std::initializer_list<std::pair<std::int32_t, std::int32_t>> xy,
              std::int32_t zoom = 5) {
  TileList tiles;
  for (const auto& [x, y] : xy) tiles.push_back(TileKey{x, y, zoom});
  return tiles;
}

// Boxes on a grid of 256-pixel tiles. The margin reaches two pixels before
// the box's first pixel and one beyond its last, after truncation toward
// zero.
struct ToyCase {
  const char* why;
  GeoBounds bounds;  // west = min x, south = min y, east = max x, north = max y
  TileList expected;
};

const ToyCase kToyCases[] = {
    {"x 10.5 to 300, y 520 to 600: one row of two",
     {10.5, 520, 300, 600},
     Keys({{0, 512}, {256, 512}})},
    {"maxY 767: yEnd 769 adds the row at 768",
     {10.5, 520, 300, 767},
     Keys({{0, 512}, {256, 512}, {0, 768}, {256, 768}})},
    {"maxY just below 767 truncates to 766: yEnd 768 ends before 768",
     {10.5, 520, 300, 766.999},
     Keys({{0, 512}, {256, 512}})},
    {"minY 514: y0 512 keeps the top row at 512",
     {10.5, 514, 300, 600},
     Keys({{0, 512}, {256, 512}})},
    {"minY just below 514 truncates to 513: y0 511 adds the row at 256",
     {10.5, 513.999, 300, 600},
     Keys({{0, 256}, {256, 256}, {0, 512}, {256, 512}})},
    {"zero size, inside a tile", {100, 100, 100, 100}, Keys({{0, 0}})},
    {"zero size, one pixel before a column edge", {255, 100, 255, 100}, Keys({{0, 0}, {256, 0}})},
    {"zero size, next to a tile corner",
     {255, 255, 255, 255},
     Keys({{0, 0}, {256, 0}, {0, 256}, {256, 256}})},
    {"zero size, two pixels past a column edge", {258, 100, 258, 100}, Keys({{256, 0}})},
    {"zero size, under two pixels past a column edge",
     {257.9, 100, 257.9, 100},
     Keys({{0, 0}, {256, 0}})},
    // Negative indices align by the remainder of truncating division, towards
    // zero: -1 aligns to 0 and -302 to -256, where floor would give -256 and
    // -512.
    {"pixel 1: the margin's -1 aligns to 0, not -256", {1, 1, 1, 1}, Keys({{0, 0}})},
    {"negative x, truncated toward zero", {-300, 100, -10.5, 100}, Keys({{-256, 0}})},
    // maxX -257.5 truncates to -257, so xEnd -255 keeps the column at -256;
    // floor would give -258 and an xEnd of -256, which ends before it.
    {"negative maxX truncated toward zero, not floored",
     {-300, 100, -257.5, 100},
     Keys({{-256, 0}})},
};

TEST(GetTiles, CoversTheBoxRowByRow) {
  const ToyGrid grid;
  for (const ToyCase& c : kToyCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(TilesOf(grid, c.bounds), c.expected);
  }
}

TEST(GetTiles, ExchangedEdgesGiveTheSameTiles) {
  const ToyGrid grid;
  for (const ToyCase& c : kToyCases) {
    SCOPED_TRACE(c.why);
    const GeoBounds& b = c.bounds;
    EXPECT_EQ(TilesOf(grid, {b.east, b.south, b.west, b.north}), c.expected);
    EXPECT_EQ(TilesOf(grid, {b.west, b.north, b.east, b.south}), c.expected);
    EXPECT_EQ(TilesOf(grid, {b.east, b.north, b.west, b.south}), c.expected);
  }
}

// Width steps and aligns the columns, height the rows: with the two
// exchanged this box would start a row higher, at 512, or have three columns.
TEST(GetTiles, StepsColumnsByWidthAndRowsByHeight) {
  const ToyGrid grid(256, 128);
  EXPECT_EQ(TilesOf(grid, {10.5, 652, 300, 800}),
            Keys({{0, 640}, {256, 640}, {0, 768}, {256, 768}}));
}

TEST(GetTiles, ProjectsTheFourCornersAtTheNormalisedZoom) {
  const ToyGrid grid;
  const TileList tiles = TilesOf(grid, {10.5, 520, 300, 600}, -4);
  EXPECT_EQ(tiles, Keys({{0, 512}, {256, 512}}, 3));
  ASSERT_EQ(grid.projections.size(), 4u);
  const double expected[4][2] = {{10.5, 520}, {300, 600}, {10.5, 600}, {300, 520}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(grid.projections[i].longitude, expected[i][0]);
    EXPECT_EQ(grid.projections[i].latitude, expected[i][1]);
    EXPECT_EQ(grid.projections[i].zoom, 3);
  }
}

TEST(GetTiles, RefusedZoomListsNothingAndProjectsNothing) {
  const ToyGrid grid;
  EXPECT_TRUE(TilesOf(grid, {10.5, 520, 300, 600}, 11).empty());
  EXPECT_TRUE(grid.projections.empty());
}

TEST(GetTiles, AppendsToAListThatHoldsTiles) {
  const ToyGrid grid;
  TileList tiles = Keys({{7, 7}}, 9);
  grid.GetTiles({10.5, 520, 300, 600}, 5, tiles);
  EXPECT_EQ(tiles, (TileList{{7, 7, 9}, {0, 512, 5}, {256, 512, 5}}));
}

// Corners without a pixel index never reach an integer conversion: the
// request gets no tiles. Tiles of 2^30 pixels keep the in-range neighbours of
// each limit down to a tile or two, so those rows show that the limit is
// exactly the int32 range after the two-pixel margin.
constexpr std::int32_t kHugeTilePx = 1 << 30;

struct FaultCase {
  const char* why;
  GeoBounds bounds;
  TileList expected;
};

const FaultCase kFaultCases[] = {
    {"NaN west", {kNaN, 100, 100, 100}, {}},
    {"NaN south", {100, kNaN, 100, 100}, {}},
    {"NaN east", {100, 100, kNaN, 100}, {}},
    {"NaN north", {100, 100, 100, kNaN}, {}},
    {"infinite east", {100, 100, kInf, 100}, {}},
    {"negative infinite west", {-kInf, 100, 100, 100}, {}},
    {"infinite south", {100, kInf, 100, 100}, {}},
    {"1e300 corner", {100, 100, 1e300, 1e300}, {}},
    {"-1e300 corner", {-1e300, -1e300, 100, 100}, {}},
    {"2^31 does not truncate into int32", {2147483648.0, 100, 2147483648.0, 100}, {}},
    {"max x 2147483646: plus the margin is 2^31", {2147483646, 100, 2147483646, 100}, {}},
    {"max y 2147483646: plus the margin is 2^31", {100, 2147483646, 100, 2147483646}, {}},
    {"min x -2147483647: minus the margin is below int32",
     {-2147483647, 100, -2147483647, 100},
     {}},
    {"min y -2147483647: minus the margin is below int32",
     {100, -2147483647, 100, -2147483647},
     {}},
    // Wrapped into int32 the start would land near INT32_MAX, below the
    // end, and list a tile.
    {"min x below int32, max x within", {-2147483647, 100, 2147483645, 100}, {}},
    {"max x 2147483645.9: the margin ends at INT32_MAX exactly",
     {2147483645.9, 100, 2147483645.9, 100},
     TileList{{kHugeTilePx, 0, 5}}},
    {"min x -2147483646: the margin starts at INT32_MIN exactly",
     {-2147483646, 100, -2147483646, 100},
     TileList{{kInt32Min, 0, 5}}},
};

TEST(GetTiles, CornersWithoutPixelIndexGiveNoTiles) {
  const ToyGrid grid(kHugeTilePx, kHugeTilePx);
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(TilesOf(grid, c.bounds), c.expected);
  }
}

// With one-pixel tiles the counts are the widened box's sides,
// trunc(max) - trunc(min) + 4, so a box of zero height is four rows high.
struct CapCase {
  const char* why;
  GeoBounds bounds;
  std::size_t expectedCount;
};

const CapCase kCapCases[] = {
    {"256 x 256 tiles: exactly the cap", {2, 2, 254, 254}, 65536},
    {"256 x 257 tiles", {2, 2, 254, 255}, 0},
    {"16384 x 4 tiles: exactly the cap", {2, 2, 16382, 2}, 65536},
    {"16385 x 4 tiles", {2, 2, 16383, 2}, 0},
    {"4 x 16385 tiles", {2, 2, 2, 16383}, 0},
    // About 2^32 columns and as many rows: their product does not fit in an
    // int64, so the counts must be bounded before they are multiplied.
    {"the whole int32 plane", {-2147483646, -2147483646, 2147483645, 2147483645}, 0},
    {"one row across the whole int32 range", {-2147483646, 2, 2147483645, 2}, 0},
};

TEST(GetTiles, RefusesMoreTilesThanTheCapBeforeAppending) {
  const ToyGrid grid(1, 1);
  const TileKey held{7, 7, 9};
  for (const CapCase& c : kCapCases) {
    SCOPED_TRACE(c.why);
    TileList tiles{held};
    grid.GetTiles(c.bounds, 5, tiles);
    EXPECT_EQ(tiles.size(), 1 + c.expectedCount);
    EXPECT_EQ(tiles.front(), held);
  }
}

TEST(GetTiles, AtTheCapListsTheWholeBlockInOrder) {
  const ToyGrid grid(1, 1);
  const TileList tiles = TilesOf(grid, {2, 2, 254, 254});
  ASSERT_EQ(tiles.size(), 65536u);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const TileKey expected{static_cast<std::int32_t>(i % 256), static_cast<std::int32_t>(i / 256),
                           5};
    if (tiles[i] != expected) {
      FAIL() << "tile " << i << " is " << tiles[i] << ", expected " << expected;
    }
  }
}

TEST(GetTiles, RefusalOfAHugeBlockIsImmediateAndAllocatesLittle) {
  const ToyGrid grid(1, 1);
  grid.projections.reserve(4);
  TileList tiles;
  const auto start = std::chrono::steady_clock::now();
  {
    const velkor::testing::AllocationProbe probe;
    grid.GetTiles({-2147483646, -2147483646, 2147483645, 2147483645}, 5, tiles);
    EXPECT_LT(probe.LargestBytes(), 4096u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(tiles.empty());
}

TEST(MakeUrls, GivesOneUrlPerTileInOrder) {
  const ToyGrid grid;
  UrlList urls{u"held"};
  EXPECT_TRUE(grid.MakeUrls(Keys({{0, 0}, {256, 0}, {0, 256}}), urls));
  EXPECT_EQ(urls, (UrlList{u"held", u"t0,0", u"t256,0", u"t0,256"}));
}

TEST(MakeUrls, EmptyTileListLeavesTheUrlsAsTheyWere) {
  const ToyGrid grid;
  UrlList urls{u"held"};
  EXPECT_TRUE(grid.MakeUrls({}, urls));
  EXPECT_EQ(urls, UrlList{u"held"});
}

// All or nothing: one tile without URL empties the list, including what it
// held before, and the tiles after it are not asked for.
TEST(MakeUrls, ATileWithoutUrlEmptiesTheList) {
  for (const UrlList& before : {UrlList{}, UrlList{u"held", u"also held"}}) {
    SCOPED_TRACE(before.size());
    ToyGrid grid;
    grid.withoutUrl.insert({256, 0});
    UrlList urls = before;
    EXPECT_FALSE(grid.MakeUrls(Keys({{0, 0}, {256, 0}, {0, 256}}), urls));
    EXPECT_TRUE(urls.empty());
    EXPECT_EQ(grid.urlRequests, 2);
  }
}

}  // namespace
}  // namespace velkor
