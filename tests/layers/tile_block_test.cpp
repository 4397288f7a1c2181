// TileBlock::Neighbourhood, the general way's addressing of a sample's four
// neighbours on the AVX2 path, against PixelAt one neighbour at a time and
// QuadTileAt, in 32-bit arithmetic and in 64-bit where a block reaches past
// int32.
#include "layers/tile_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velkor {
namespace {

struct BlockShape {
  const char* name;
  std::int32_t tileWidth, tileHeight;
  std::int64_t tilesPerRow, tileRows;
  std::int32_t originX, originY;
};

void PrintTo(const BlockShape& shape, std::ostream* os) { *os << shape.name; }

// A tile the block never makes: one Neighbourhood leaves alone stays so.
const std::uint8_t kNoPixels[1] = {};
const TileBlock::Tile kUntouched{kNoPixels, -7, -7, -5, -5};

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

class NeighbourhoodTest : public ::testing::TestWithParam<BlockShape> {};

TEST_P(NeighbourhoodTest, EqualsPixelAtOfEachNeighbourAndQuadTileAt) {
  const BlockShape& shape = GetParam();
  const std::int64_t tiles = shape.tilesPerRow * shape.tileRows;
  std::vector<std::vector<std::uint8_t>> pixels(tiles);
  std::vector<ImageBuffer> records(tiles);
  for (std::int64_t k = 0; k < tiles; ++k) {
    pixels[k].resize(std::size_t(shape.tileWidth) * shape.tileHeight * 3);
    records[k] = ImageBuffer{pixels[k].data(),
                             static_cast<std::uint32_t>(pixels[k].size()),
                             shape.tileWidth,
                             shape.tileHeight,
                             3,
                             0};
  }
  const TileBlock block(records.data(), TileKey{shape.originX, shape.originY, 1}, shape.tilesPerRow,
                        shape.tileRows, shape.tileWidth, shape.tileHeight);

  // Every position of the block and a margin around it, the seams and the
  // last row and column among them, and positions far outside.
  const std::int64_t width = shape.tilesPerRow * shape.tileWidth;
  const std::int64_t height = shape.tileRows * shape.tileHeight;
  std::vector<std::int64_t> xs, ys;
  for (std::int64_t d = -3; d <= width + 2; ++d) xs.push_back(shape.originX + d);
  for (std::int64_t d = -3; d <= height + 2; ++d) ys.push_back(shape.originY + d);
  for (std::int64_t far : {std::int64_t{std::numeric_limits<std::int32_t>::min()},
                           std::int64_t{std::numeric_limits<std::int32_t>::max()}}) {
    xs.push_back(far);
    ys.push_back(far);
  }
  for (std::int64_t y : ys) {
    for (std::int64_t x : xs) {
      const std::uint8_t* p[4];
      TileBlock::Tile tile = kUntouched, expected = kUntouched;
      const bool inOneTile = block.Neighbourhood(x, y, p, tile);
      ASSERT_EQ(p[0], block.PixelAt(x, y)) << x << ", " << y;
      ASSERT_EQ(p[1], block.PixelAt(x + 1, y)) << x << ", " << y;
      ASSERT_EQ(p[2], block.PixelAt(x, y + 1)) << x << ", " << y;
      ASSERT_EQ(p[3], block.PixelAt(x + 1, y + 1)) << x << ", " << y;
      ASSERT_EQ(inOneTile, block.QuadTileAt(x, y, expected)) << x << ", " << y;
      ASSERT_EQ(tile.data, expected.data) << x << ", " << y;
      ASSERT_EQ(tile.x0, expected.x0) << x << ", " << y;
      ASSERT_EQ(tile.y0, expected.y0) << x << ", " << y;
      ASSERT_EQ(tile.xEnd, expected.xEnd) << x << ", " << y;
      ASSERT_EQ(tile.yEnd, expected.yEnd) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NeighbourhoodTest,
    ::testing::Values(BlockShape{"OneTile", 5, 4, 1, 1, 100, 200},
                      BlockShape{"OddTiles", 7, 5, 3, 4, -40, 13},
                      BlockShape{"OnePixelTiles", 1, 1, 4, 3, 0, 0},
                      BlockShape{"FlatTiles", 9, 2, 2, 5, 1000, -1000},
                      // Blocks that end at int32's last position and
                      // one past it, and one that starts at its first.
                      BlockShape{"EndsAtInt32Max", 4, 3, 2, 2, kMax32 - 7, kMax32 - 5},
                      BlockShape{"EndsPastInt32Max", 4, 3, 2, 2, kMax32 - 6, kMax32 - 4},
                      BlockShape{"StartsAtInt32Min", 4, 3, 2, 2, kMin32, kMin32}),
    [](const ::testing::TestParamInfo<BlockShape>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
