// OneZoneLayer::GetUrls over a grid whose pixel plane is the coordinate
// plane. Corners x 10.5..300 and y 520..600 are covered by the tiles
// {0, 512} and {256, 512}; x 100..110, y 300..310 by {0, 256} alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "layer_test_support.h"
#include "layers/one_zone_layer.h"
#include "linear_grid.h"

namespace velkor::testing {
namespace {

// One row drives one GetUrls call and fixes both its result code and the list it leaves behind, so
// failing calls have their side effects checked too.
struct UrlCase {
  const char* name;
  DataRequestRecord request;
  std::optional<TileKey> tileWithoutUrl;
  UrlList before;  // what the list holds on entry
  int expected;
  UrlList after;
};

// Spans x = 256 but stays within y 512..767, giving two columns and one row. With two tiles, a
// case can check order and also lose just one URL.
const DataRequestRecord kTwoTiles = Head(10.5, 520, 300, 600, 64, 64, 12);

// Takes the request by value, so the shared kTwoTiles keeps its zoom of 12.
DataRequestRecord AtZoom(DataRequestRecord request, std::int32_t zoom) {
  request.zoom = zoom;
  return request;
}

// Must stay below kTwoTiles, which its rows copy during initialisation. Expected URLs follow
// LinearGrid's t/x/y/zoom, with the normalised zoom: a request at 3 yields t/0/512/8.
const UrlCase kUrlCases[] = {
    {"OneTile",
     Head(100, 300, 110, 310, 8, 8, 12),
     std::nullopt,
     {},
     VELKOR_URLS_READY,
     {u"t/0/256/12"}},
    {"BlockInTileOrder",
     kTwoTiles,
     std::nullopt,
     {},
     VELKOR_URLS_READY,
     {u"t/0/512/12", u"t/256/512/12"}},
    {"ZoomAbove19", AtZoom(kTwoTiles, 20), std::nullopt, {}, VELKOR_NO_DATA, {}},
    {"ZoomBelow8ServedAs8",
     AtZoom(kTwoTiles, 3),
     std::nullopt,
     {},
     VELKOR_URLS_READY,
     {u"t/0/512/8", u"t/256/512/8"}},
    {"Zoom8",
     AtZoom(kTwoTiles, 8),
     std::nullopt,
     {},
     VELKOR_URLS_READY,
     {u"t/0/512/8", u"t/256/512/8"}},
    {"TileWithoutUrl", kTwoTiles, TileKey{256, 512, 12}, {}, VELKOR_NO_DATA, {}},
    {"TileWithoutUrlEmptiesAFilledList",
     kTwoTiles,
     TileKey{0, 512, 12},
     {u"old"},
     VELKOR_NO_DATA,
     {}},
    // Every URL is appended, but the count no longer matches the tiles.
    {"FilledListOnEntry",
     kTwoTiles,
     std::nullopt,
     {u"old"},
     VELKOR_FAILED,
     {u"old", u"t/0/512/12", u"t/256/512/12"}},
};

class GetUrlsTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(GetUrlsTest, ListsOneUrlPerTileOrNone) {
  const UrlCase& c = GetParam();
  LinearGrid grid;
  // Set before the call, since GetTileUrl consults it for each tile.
  grid.tileWithoutUrl = c.tileWithoutUrl;
  const OneZoneLayer layer(&grid);
  DataRequestRecord request = c.request;
  UrlList urls = c.before;
  EXPECT_EQ(layer.GetUrls(&request, &urls), c.expected);
  EXPECT_EQ(urls, c.after);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(OneZoneLayer, GetUrlsTest, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OneZoneLayerGetUrls, WithoutTransformTouchesNothing) {
  const OneZoneLayer layer(nullptr);
  DataRequestRecord request = kTwoTiles;
  // Filled on entry so that clearing would show: a missing transform keeps the list, whereas a
  // missing tile URL empties it.
  UrlList urls = {u"keep"};
  EXPECT_EQ(layer.GetUrls(&request, &urls), VELKOR_FAILED);
  EXPECT_EQ(urls, UrlList{u"keep"});
}

}  // namespace
}  // namespace velkor::testing
