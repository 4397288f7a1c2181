// The shipped library, opened by path, driven by a host stand-in from layer
// registration to the finished image. The expected images are worked out
// here from the published grid: the tile block from the URLs' corners, each
// sample's grid position from the projection, then the bilinear weights over
// tiles whose bytes name their own position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fake_host.h"
#include "geodesy/geo_to_utm.h"
#include "grid/coord_transform.h"
#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "loaded_plugin.h"
#include "request_head.h"
#include "synthetic_tiles.h"

namespace velkor::testing {
namespace {

constexpr std::int32_t kZoom = 14;
constexpr double kMetresPerPixel = 2048 / 256.0;  // the span of zoom 14 over a tile

struct Registration {
  const char16_t* name;
  std::int32_t id;
  char16_t kindCharacter;  // of the URLs' "&s="
};

// Capitals, zero and negative ids; two ids share the aerial layer.
const Registration kRegistrations[] = {
    {u"SAT", 0, u'1'},
    {u"Map", -7, u'0'},
    {u"hybrid", 12, u'2'},
    {u"sat", -1, u'1'},
    {u"HYBRID", std::numeric_limits<std::int32_t>::min(), u'2'},
};
constexpr std::int32_t kMapId = -7;

DataRequestRecord Request(std::int32_t layerId, double west, double north, double east,
                          double south, std::uint32_t width, std::uint32_t height) {
  return RequestHead(layerId, kZoom, width, height, {west, south, east, north});
}

// The listed tiles as a block of the zoom-14 pixel plane, read back from the
// URLs: "x1=" and "y1=" are the easting and northing of a tile's lower-left
// corner, so its top-left pixel is (x1 / m + 13107200, 209714944 - y1 / m).
struct Block {
  std::int64_t x0 = 0, y0 = 0;
  std::int64_t tilesPerRow = 0, rows = 0;
};

std::int64_t Parameter(const std::u16string& url, const std::u16string& name) {
  const std::size_t at = url.find(name);
  EXPECT_NE(at, std::u16string::npos) << "no " << std::string(name.begin(), name.end());
  const std::size_t end = url.find(u'&', at);
  const std::u16string digits = url.substr(at + name.size(), end - at - name.size());
  return std::stoll(std::string(digits.begin(), digits.end()));
}

Block BlockOf(const std::vector<std::u16string>& urls) {
  Block block;
  const std::int64_t x1 = Parameter(urls.front(), u"x1="), y1 = Parameter(urls.front(), u"&y1=");
  block.x0 = static_cast<std::int64_t>(x1 / kMetresPerPixel) + 13107200;
  block.y0 = 209714944 - static_cast<std::int64_t>(y1 / kMetresPerPixel);
  for (const std::u16string& url : urls) block.tilesPerRow += Parameter(url, u"&y1=") == y1;
  block.rows = static_cast<std::int64_t>(urls.size()) / block.tilesPerRow;
  // Row by row from the top, left to right: tile i's corner follows from i.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::int64_t column = static_cast<std::int64_t>(i) % block.tilesPerRow;
    const std::int64_t row = static_cast<std::int64_t>(i) / block.tilesPerRow;
    EXPECT_EQ(Parameter(urls[i], u"x1="), x1 + column * 2048) << i;
    EXPECT_EQ(Parameter(urls[i], u"&y1="), y1 - row * 2048) << i;
  }
  return block;
}

// The image the request must give when tile i is PositionTile(i), or white
// when i is in `white`.
std::vector<std::uint8_t> ExpectedImage(const DataRequestRecord& r, const Block& block,
                                        const std::set<std::size_t>& white = {}) {
  const auto byteAt = [&](std::int64_t x, std::int64_t y, int channel) -> double {
    const std::int64_t dx = x - block.x0, dy = y - block.y0;
    EXPECT_TRUE(dx >= 0 && dx < block.tilesPerRow * 256 && dy >= 0 && dy < block.rows * 256)
        << "sample outside the block: the case needs a wider margin";
    const std::int64_t tile = (dy / 256) * block.tilesPerRow + dx / 256;
    if (white.count(static_cast<std::size_t>(tile)) != 0) return 255;
    const std::int64_t value[] = {dx % 256, dy % 256, tile};
    return static_cast<double>(value[channel]);
  };
  std::vector<std::uint8_t> image;
  const double columnStep = (r.east - r.west) / (r.width - 1);
  const double rowStep = (r.south - r.north) / (r.height - 1);
  for (std::uint32_t row = 0; row < r.height; ++row) {
    for (std::uint32_t column = 0; column < r.width; ++column) {
      const UtmPoint utm = GeoToUtm(column * columnStep + r.west, row * rowStep + r.north, 33);
      const double px = utm.easting / kMetresPerPixel + 13107200.0;
      const double py = 209715200.0 - utm.northing / kMetresPerPixel;
      const auto ix = static_cast<std::int64_t>(px), iy = static_cast<std::int64_t>(py);
      const double fx = px - static_cast<double>(ix), fy = py - static_cast<double>(iy);
      for (int ch = 0; ch < 3; ++ch) {
        const double value =
            (byteAt(ix, iy, ch) * (1 - fx) + byteAt(ix + 1, iy, ch) * fx) * (1 - fy) +
            (byteAt(ix, iy + 1, ch) * (1 - fx) + byteAt(ix + 1, iy + 1, ch) * fx) * fy;
        image.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return image;
}

std::vector<std::vector<std::uint8_t>> PositionTiles(std::size_t n) {
  std::vector<std::vector<std::uint8_t>> tiles;
  for (std::size_t i = 0; i < n; ++i) tiles.push_back(PositionTile(static_cast<std::uint8_t>(i)));
  return tiles;
}

std::vector<std::vector<std::uint8_t>> OrdinaryFiles(std::size_t n) {
  return std::vector<std::vector<std::uint8_t>>(n, RawFile(5000));
}

std::string Mismatches(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                       std::uint32_t width) {
  if (got.size() != want.size())
    return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  std::string text;
  int count = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (++count <= 5) {
      const std::size_t pixel = i / 3;
      text += " (row " + std::to_string(pixel / width) + " col " + std::to_string(pixel % width) +
              " byte " + std::to_string(i % 3) + ": " + std::to_string(got[i]) + " vs " +
              std::to_string(want[i]) + ")";
    }
  }
  return count == 0 ? "" : std::to_string(count) + " bytes differ:" + text;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plugin.error(), "");
    host.Install(plugin.DataSetDownloadCallback, plugin.DataSetEventCallback);
    for (const Registration& r : kRegistrations) ASSERT_TRUE(plugin.DataInitLayer(r.name, r.id));
  }

  // Sends the request; the host takes the batch, which comes back here.
  FakeHost::Batch Send(const DataRequestRecord& request) {
    host.Clear();
    EXPECT_EQ(plugin.DataRequest(&request), VELKOR_URLS_READY);
    const std::vector<FakeHost::Batch> batches = host.Batches();
    EXPECT_EQ(batches.size(), 1u);
    return batches.empty() ? FakeHost::Batch{} : batches.front();
  }

  // Answers a batch and returns the one event it gives.
  FakeHost::Event Complete(const FakeHost::Batch& batch, Completion& completion) {
    batch.completion(VELKOR_OK, completion.request());
    const std::vector<FakeHost::Event> events = host.Events();
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return FakeHost::Event{};
    EXPECT_EQ(events.front().request, completion.request());
    return events.front();
  }

  LoadedPlugin plugin;
  FakeHost host;
};

// A rectangle of some 3.6 by 3.3 km at 15E 50N: a block of a few tiles.
const DataRequestRecord kArea = Request(0, 14.98, 50.02, 15.03, 49.99, 64, 48);

class EveryRegistrationTest : public EndToEndTest,
                              public ::testing::WithParamInterface<Registration> {};

TEST_P(EveryRegistrationTest, ImageSamplesTheRightTilesAtTheRightPlaces) {
  const Registration& reg = GetParam();
  DataRequestRecord request = kArea;
  request.layerId = reg.id;
  const FakeHost::Batch batch = Send(request);
  ASSERT_GE(batch.urls.size(), 4u);
  ASSERT_LT(batch.urls.size(), 256u);
  const std::u16string ending = std::u16string(u"&z=2048&s=") + reg.kindCharacter + u"&l=1";
  for (const std::u16string& url : batch.urls) {
    EXPECT_EQ(url.rfind(u"http://", 0), 0u);
    EXPECT_EQ(url.substr(url.size() - ending.size()), ending);
  }
  const Block block = BlockOf(batch.urls);
  ASSERT_GT(block.tilesPerRow, 1);
  ASSERT_GT(block.rows, 1);

  Completion completion(batch.request, PositionTiles(batch.urls.size()),
                        OrdinaryFiles(batch.urls.size()));
  const FakeHost::Event event = Complete(batch, completion);
  EXPECT_EQ(event.result, VELKOR_OK);
  EXPECT_EQ(event.image.width, 64);
  EXPECT_EQ(event.image.height, 48);
  EXPECT_EQ(event.image.bytesPerPixel, 3);
  EXPECT_EQ(event.image.spare, 0);
  EXPECT_EQ(event.image.size, 64u * 48u * 3u);
  EXPECT_EQ(Mismatches(event.pixels, ExpectedImage(request, block), 64), "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EveryRegistrationTest, ::testing::ValuesIn(kRegistrations),
                         [](const auto& info) {
                           const std::u16string name = info.param.name;
                           const std::int32_t id = info.param.id;
                           return std::string(name.begin(), name.end()) + "_" +
                                  (id < 0 ? "minus" + std::to_string(-static_cast<std::int64_t>(id))
                                          : std::to_string(id));
                         });

TEST_F(EndToEndTest, PlaceholdersComeBackPaintedWhite) {
  DataRequestRecord request = kArea;
  request.layerId = kMapId;
  const FakeHost::Batch batch = Send(request);
  const std::size_t n = batch.urls.size();
  ASSERT_GE(n, 4u);
  std::vector<std::vector<std::uint8_t>> raw = OrdinaryFiles(n);
  raw[1] = RawFile(11461, 6);
  raw[3] = RawFile(8321, 1014);
  Completion completion(batch.request, PositionTiles(n), raw);
  const FakeHost::Event event = Complete(batch, completion);
  EXPECT_EQ(event.result, VELKOR_OK);
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::uint8_t>& tile = completion.decoded()[i];
    if (i == 1 || i == 3) {
      EXPECT_TRUE(std::all_of(tile.begin(), tile.end(), [](std::uint8_t b) { return b == 0xFF; }))
          << "tile " << i;
    } else {
      EXPECT_EQ(tile, PositionTile(static_cast<std::uint8_t>(i))) << "tile " << i;
    }
  }
  EXPECT_EQ(Mismatches(event.pixels, ExpectedImage(request, BlockOf(batch.urls), {1, 3}), 64), "");
}

// Lists this long are too slow for the fuzzers; here the request just under
// the tile cap and the one just over it, found on the provider's own grid by
// moving the east edge: the first reaches the host whole, the second is
// refused without a batch.
TEST_F(EndToEndTest, ListAtTheTileCapReachesTheHostWholeAndOnePastItIsRefused) {
  const VelkorCoordTransform grid(LayerKind::Map);
  const auto tilesUpTo = [&](double east) {
    TileList tiles;
    const DataRequestRecord r = Request(kMapId, 12.0, 52.2, east, 48.0, 8, 8);
    grid.GetTiles(RequestBounds(r), kZoom, tiles);
    return tiles;
  };
  // 470 km from north to south in 2 km tiles: some 150 km wide at 14E, far
  // below the cap, some 900 km at 24E, far over it.
  double under = 14.0, over = 24.0;
  ASSERT_FALSE(tilesUpTo(under).empty());
  ASSERT_TRUE(tilesUpTo(over).empty());
  while (over - under > 1e-9) {
    const double middle = (under + over) / 2;
    (tilesUpTo(middle).empty() ? over : under) = middle;
  }
  const TileList tiles = tilesUpTo(under);
  // One more column of the block's rows would pass the cap.
  ASSERT_LE(static_cast<std::int64_t>(tiles.size()), kMaxTilesPerRequest);
  ASSERT_GT(static_cast<std::int64_t>(tiles.size()), kMaxTilesPerRequest - 512);

  const FakeHost::Batch batch = Send(Request(kMapId, 12.0, 52.2, under, 48.0, 8, 8));
  ASSERT_EQ(batch.urls.size(), tiles.size());
  EXPECT_EQ(batch.request.urlCount, static_cast<std::int32_t>(tiles.size()));
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    ASSERT_EQ(batch.urls[i], grid.GetTileUrl(tiles[i])) << "tile " << i;
  }

  host.Clear();
  const DataRequestRecord past = Request(kMapId, 12.0, 52.2, over, 48.0, 8, 8);
  EXPECT_EQ(plugin.DataRequest(&past), VELKOR_NO_DATA);
  EXPECT_TRUE(host.Batches().empty());
}

}  // namespace
}  // namespace velkor::testing
