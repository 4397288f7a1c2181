// Requests on the provider's grid that used to read outside the host's
// buffers. (The compositor-level inputs are in compositor_test.cpp: odd
// positions, one column or row, records that are no tile, oversized output.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "grid/velkor_coord_transform.h"
#include "layer_test_support.h"
#include "layers/velkor_data_src_layer.h"

namespace velkor::testing {
namespace {

// A screen-sized request at zoom 8 across the central meridian, 10E to 20E.
// The corners of its south edge at 44.9N project 18 pixels above the middle
// of that edge, which bends south below the last row of listed tiles.
TEST(MendedFaults, SouthEdgeBendingBelowTheBlockRepeatsTheBlocksLastRow) {
  const DataRequestRecord head = Head(10.0, 48.9, 20.0, 44.9, 800, 600, 8);
  const VelkorCoordTransform grid(LayerKind::Map);
  TileList tiles;
  grid.GetTiles(GeoBounds{head.west, head.south, head.east, head.north}, head.zoom, tiles);
  ASSERT_FALSE(tiles.empty());
  ASSERT_LT(tiles.size(), 256u);  // the tile index fits in a byte
  const TileKey origin = tiles.front();
  std::int32_t tilesPerRow = 0;
  for (const TileKey& t : tiles) tilesPerRow += t.y == origin.y ? 1 : 0;
  const std::int32_t rows = static_cast<std::int32_t>(tiles.size()) / tilesPerRow;
  const double lastRowY = origin.y + 256.0 * rows - 1;
  ASSERT_GT(grid.GeoToPixel(15.0, head.south, 8).y, lastRowY + 1) << "the case no longer bends out";

  std::vector<std::vector<std::uint8_t>> decoded;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    decoded.push_back(PositionTile(static_cast<std::uint8_t>(i)));
  }
  Completion completion(head, std::move(decoded), EmptyFiles(static_cast<int>(tiles.size())));
  VelkorDataSrcLayer layer;
  ASSERT_TRUE(layer.Init(u"map"));
  OwnedImage out;
  ASSERT_EQ(layer.BuildImage(completion.request(), &out.image), VELKOR_OK);
  const std::vector<std::uint8_t> bytes = out.Bytes();
  ASSERT_EQ(bytes.size(), 800u * 600u * 3u);

  // Every sample of the last output row that falls below the block reads the
  // block's last tile row, at its own column.
  const double step = (head.east - head.west) / 799;
  int below = 0;
  for (std::uint32_t c = 0; c < 800; ++c) {
    const PixelPoint p = grid.GeoToPixel(c * step + head.west, head.south, 8);
    if (p.y < lastRowY + 1) continue;
    const auto dx = static_cast<std::int32_t>(p.x) - origin.x;
    if (dx % 256 == 255) continue;  // blends two tiles
    ++below;
    const std::uint8_t* pixel = &bytes[(599u * 800u + c) * 3];
    EXPECT_EQ(pixel[1], 255) << "column " << c;
    EXPECT_EQ(pixel[2], (rows - 1) * tilesPerRow + dx / 256) << "column " << c;
  }
  EXPECT_GT(below, 100);
}

TEST(MendedFaults, NonFiniteBoundsListNoTileAndBuildNoImage) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  VelkorDataSrcLayer layer;
  ASSERT_TRUE(layer.Init(u"sat"));
  for (const double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    for (int edge = 0; edge < 4; ++edge) {
      DataRequestRecord head = Head(15.0, 50.01, 15.01, 50.0, 16, 16, 14);
      double* edges[] = {&head.west, &head.north, &head.east, &head.south};
      *edges[edge] = bad;
      UrlList urls;
      DataRequestRecord request = head;
      EXPECT_EQ(layer.GetUrls(&request, &urls), VELKOR_NO_DATA) << "edge " << edge;
      EXPECT_TRUE(urls.empty());
      Completion completion(head, {PositionTile(0)}, {RawFile(5000)});
      ImageBuffer image{};
      EXPECT_EQ(layer.BuildImage(completion.request(), &image), VELKOR_FAILED) << "edge " << edge;
      EXPECT_TRUE(SameFields(image, ImageBuffer{}));
    }
  }
}

}  // namespace
}  // namespace velkor::testing
