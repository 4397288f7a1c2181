#include "grid/velkor_coord_transform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "allocation_probe.h"
#include "build_settings.h"
#include "geodesy/geo_to_utm.h"

namespace velkor {
namespace {

constexpr std::int32_t kOriginX = 13107200;      // pixel x of easting 0
constexpr std::int32_t kLowerEdgeY = 209714944;  // tile y whose lower edge is northing 0

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string Host(char serverDigit) {
  return Narrow(settings::kTileHostPrefix) + serverDigit + "." + Narrow(settings::kTileDomain);
}

// The URL after its host: "/?x1=...&l=1".
std::string PathOf(const std::u16string& url) {
  const std::string text = Narrow(url);
  const std::size_t slash = text.find('/', std::string("http://").size());
  return slash == std::string::npos ? std::string() : text.substr(slash);
}

std::string UrlOf(LayerKind kind, const TileKey& tile) {
  return Narrow(VelkorCoordTransform(kind).GetTileUrl(tile));
}

TEST(VelkorNormalizeZoom, RaisesCoarseZoomsAndRefusesFineOnes) {
  const struct {
    std::int32_t zoom;
    bool accepted;
    std::int32_t normalised;
  } cases[] = {
      {std::numeric_limits<std::int32_t>::min(), true, 8},
      {-5, true, 8},
      {0, true, 8},
      {7, true, 8},
      {8, true, 8},
      {13, true, 13},
      {19, true, 19},
      {20, false, 20},  // refused, left as it came
      {std::numeric_limits<std::int32_t>::max(), false, std::numeric_limits<std::int32_t>::max()},
  };
  const VelkorCoordTransform grid(LayerKind::Sat);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    std::int32_t normalised = -1;
    EXPECT_EQ(grid.NormalizeZoom(c.zoom, normalised), c.accepted);
    EXPECT_EQ(normalised, c.normalised);
  }
}

TEST(VelkorCoordTransform, TilesAre256PixelsSquare) {
  const VelkorCoordTransform grid(LayerKind::Map);
  EXPECT_EQ(grid.GetTileWidth(), 256);
  EXPECT_EQ(grid.GetTileHeight(), 256);
}

// The provider's tile edge in metres per zoom; not all steps are factors of
// two (19, 13 and 8 break the pattern).
struct ZoomSpan {
  std::int32_t zoom;
  std::int32_t spanM;
};

constexpr ZoomSpan kZoomSpans[] = {
    {19, 56},   {18, 128},   {17, 256},   {16, 512},   {15, 1024}, {14, 2048},
    {13, 5120}, {12, 10240}, {11, 20480}, {10, 40960}, {9, 81920}, {8, 131072},
};

// At 15 E on the equator the projection is exactly (500000.5, 0.5), so the
// pixel position is plain double arithmetic on the zoom's metres per pixel.
TEST(VelkorGeoToPixel, ScalesByTheZoomsSpanAndOffsetsTheOrigin) {
  const VelkorCoordTransform grid(LayerKind::Sat);
  for (const ZoomSpan& z : kZoomSpans) {
    SCOPED_TRACE(z.zoom);
    const double m = z.spanM / 256.0;
    const PixelPoint p = grid.GeoToPixel(15.0, 0.0, z.zoom);
    EXPECT_EQ(p.x, (500000 + 0.5) / m + 13107200);
    EXPECT_EQ(p.y, 209715200 - 0.5 / m);
  }
}

// "&z=" is the span of the tile's zoom, and x1 and y1 are whole metres of
// its lower-left corner. Each tile sits on easting 0, a little north of
// 5000 km.
TEST(VelkorGetTileUrl, GivesTheSpanOfEachZoom) {
  for (const ZoomSpan& z : kZoomSpans) {
    SCOPED_TRACE(z.zoom);
    const std::int32_t rows = 5000000 / z.spanM + 1;
    const TileKey tile{kOriginX, kLowerEdgeY - 256 * rows, z.zoom};
    EXPECT_EQ(PathOf(VelkorCoordTransform(LayerKind::Map).GetTileUrl(tile)),
              "/?x1=0&y1=" + std::to_string(rows * z.spanM) + "&z=" + std::to_string(z.spanM) +
                  "&s=0&l=1");
  }
}

// Zoom 17 has one metre per pixel; this tile's lower-left corner is
// (0, 4000000), on the inclusive south bound, and (x + y) rem 9 is 5.
constexpr TileKey kWorkedExample{kOriginX, kLowerEdgeY - 4000000, 17};

TEST(VelkorGetTileUrl, WorkedExampleForEachKind) {
  const struct {
    LayerKind kind;
    char character;
  } kinds[] = {{LayerKind::Map, '0'}, {LayerKind::Sat, '1'}, {LayerKind::Hybrid, '2'}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.character);
    EXPECT_EQ(UrlOf(k.kind, kWorkedExample),
              "http://" + Host('2') + "/?x1=0&y1=4000000&z=256&s=" + k.character + "&l=1");
    // One row further south the lower edge is 256 m below the coverage area.
    TileKey south = kWorkedExample;
    south.y += 256;
    EXPECT_EQ(UrlOf(k.kind, south), "");
  }
}

// Bounds of the coverage area, inclusive, and truncation of x1 and y1
// toward zero. The keys here need not lie on the 256-pixel grid: at zoom 17
// they put the lower-left corner on exact metres.
struct UrlCase {
  const char* why;
  TileKey tile;
  const char* path;  // "" for a tile without URL
};

const UrlCase kUrlCases[] = {
    {"west bound",
     {kOriginX - 1800000, kLowerEdgeY - 5000000, 17},
     "/?x1=-1800000&y1=5000000&z=256&s=1&l=1"},
    {"west of the west bound", {kOriginX - 1800001, kLowerEdgeY - 5000000, 17}, ""},
    {"east bound",
     {kOriginX + 1800000, kLowerEdgeY - 5000000, 17},
     "/?x1=1800000&y1=5000000&z=256&s=1&l=1"},
    {"east of the east bound", {kOriginX + 1800001, kLowerEdgeY - 5000000, 17}, ""},
    {"south bound", {kOriginX, kLowerEdgeY - 4000000, 17}, "/?x1=0&y1=4000000&z=256&s=1&l=1"},
    {"south of the south bound", {kOriginX, kLowerEdgeY - 3999999, 17}, ""},
    {"north bound", {kOriginX, kLowerEdgeY - 8200000, 17}, "/?x1=0&y1=8200000&z=256&s=1&l=1"},
    {"north of the north bound", {kOriginX, kLowerEdgeY - 8200001, 17}, ""},
    {"one tile west of easting 0 at zoom 12: minus sign",
     {kOriginX - 256, kLowerEdgeY - 256 * 500, 12},
     "/?x1=-10240&y1=5120000&z=10240&s=1&l=1"},
    // Zoom 19 has 0.21875 m per pixel: -5 px is -1.09375 m, truncated to -1
    // (floor would give -2); 22857147 px is 5000000.40625 m.
    {"negative x1 truncated toward zero",
     {kOriginX - 5, kLowerEdgeY - 22857147, 19},
     "/?x1=-1&y1=5000000&z=56&s=1&l=1"},
    {"positive x1 truncated toward zero",
     {kOriginX + 5, kLowerEdgeY - 22857147, 19},
     "/?x1=1&y1=5000000&z=56&s=1&l=1"},
    {"coarsest zoom", {kOriginX, kLowerEdgeY - 256 * 40, 8}, "/?x1=0&y1=5242880&z=131072&s=1&l=1"},
    {"far outside: products beyond int32", {std::numeric_limits<std::int32_t>::min(), 0, 8}, ""},
};

TEST(VelkorGetTileUrl, CoverageBoundsAreInclusiveAndMetresTruncate) {
  const VelkorCoordTransform grid(LayerKind::Sat);
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(c.why);
    const std::u16string url = grid.GetTileUrl(c.tile);
    EXPECT_EQ(PathOf(url), c.path);
    if (*c.path == '\0') {
      EXPECT_TRUE(url.empty());
    }
  }
}

// The server digit by (x + y) rem 9: 0, 4 and 8 give "1"; 1 and 5 "2"; 2 and
// 6 "3"; 3 and 7 "4". Stepping one row north (256 px, 4 mod 9) from the
// worked example visits all nine remainders.
TEST(VelkorGetTileUrl, SpreadsTilesOverFourServers) {
  constexpr char kDigitByRemainder[9] = {'1', '2', '3', '4', '1', '2', '3', '4', '1'};
  bool seen[9] = {};
  for (int step = 0; step < 9; ++step) {
    TileKey tile = kWorkedExample;
    tile.y -= 256 * step;
    const int remainder = static_cast<int>((std::int64_t{tile.x} + tile.y) % 9);
    seen[remainder] = true;
    SCOPED_TRACE(remainder);
    const std::string url = UrlOf(LayerKind::Sat, tile);
    EXPECT_EQ(url.substr(0, url.find('/', 7)), "http://" + Host(kDigitByRemainder[remainder]));
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

// The grid is zone 33 whatever the longitude: 5 E lies west of the central
// meridian of 15 E, so its easting is negative, yet well inside the coverage.
TEST(VelkorCoordTransform, PointAt5EastProjectsInZone33AndGetsUrls) {
  const VelkorCoordTransform grid(LayerKind::Hybrid);
  const UtmPoint utm = GeoToUtm(5, 60, 33);
  ASSERT_LT(utm.easting, 0);
  const double m = 1024 / 256.0;
  const PixelPoint p = grid.GeoToPixel(5, 60, 15);
  EXPECT_EQ(p.x, utm.easting / m + 13107200.0);
  EXPECT_EQ(p.y, 209715200.0 - utm.northing / m);

  TileList tiles;
  grid.GetTiles({4.99, 59.99, 5.01, 60.01}, 15, tiles);
  ASSERT_FALSE(tiles.empty());
  UrlList urls;
  ASSERT_TRUE(grid.MakeUrls(tiles, urls));
  ASSERT_EQ(urls.size(), tiles.size());
  for (const std::u16string& url : urls) {
    EXPECT_NE(Narrow(url).find("/?x1=-"), std::string::npos) << Narrow(url);
    EXPECT_NE(Narrow(url).find("&z=1024&s=2&l=1"), std::string::npos) << Narrow(url);
  }
}

// A zoom below 8 is served at 8; the tiles say so.
TEST(VelkorCoordTransform, TilesCarryTheRaisedZoom) {
  const VelkorCoordTransform grid(LayerKind::Map);
  TileList tiles;
  grid.GetTiles({14, 49, 16, 51}, 3, tiles);
  ASSERT_FALSE(tiles.empty());
  for (const TileKey& t : tiles) EXPECT_EQ(t.zoom, 8);
}

TEST(VelkorCoordTransform, ZoomAbove19GetsNoTiles) {
  const VelkorCoordTransform grid(LayerKind::Map);
  TileList tiles;
  grid.GetTiles({14.9, 49.9, 15.1, 50.1}, 20, tiles);
  EXPECT_TRUE(tiles.empty());
}

// All of Europe at zoom 19 would be some 10^10 tiles of 56 m. The request is
// refused from the four corners, before any list grows.
TEST(VelkorCoordTransform, ContinentAtZoom19IsRefusedAtOnce) {
  const VelkorCoordTransform grid(LayerKind::Sat);
  TileList tiles;
  const auto start = std::chrono::steady_clock::now();
  {
    const velkor::testing::AllocationProbe probe;
    grid.GetTiles({-10, 35, 40, 70}, 19, tiles);
    EXPECT_LT(probe.LargestBytes(), 4096u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(tiles.empty());

  // The same continent at zoom 8 is a few hundred tiles.
  grid.GetTiles({-10, 35, 40, 70}, 8, tiles);
  EXPECT_FALSE(tiles.empty());
  EXPECT_LT(tiles.size(), 2000u);
}

}  // namespace
}  // namespace velkor
