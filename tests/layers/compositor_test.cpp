// The compositor, OneZoneLayer::BuildImage, over a grid whose pixel plane is
// the coordinate plane, so that every sample lands where the test puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "layer_test_support.h"
#include "layers/one_zone_layer.h"
#include "linear_grid.h"

namespace velkor::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three tiles per row and two rows from the grid origin, records 0..5 in list
// order: 0 1 2 on top, 3 4 5 below. Three columns tell k+1, k+tpr and
// k+tpr+1 apart.
class CompositorBlockTest : public ::testing::Test {
 protected:
  static constexpr int kTiles = 6;

  CompositorBlockTest() { grid.fixedTiles = TileBlock(0, 0, 3, 2, 11); }

  // Composes one request over the block, with the raw half present.
  int Compose(const DataRequestRecord& head, ImageBuffer* image) {
    Completion completion(head, MarkedTiles(kTiles), EmptyFiles(kTiles));
    return layer.BuildImage(completion.request(), image);
  }

  LinearGrid grid;
  OneZoneLayer layer{&grid};
};

struct SampleCase {
  const char* name;
  double x, y;  // grid position of the one sample
  std::uint8_t expected[3];
};

class CompositorSampleTest : public CompositorBlockTest,
                             public ::testing::WithParamInterface<SampleCase> {};

// Expected bytes worked out by hand from the tiles: byte 0 the column in the
// tile, byte 1 the row, byte 2 40 x (record + 1).
const SampleCase kSampleCases[] = {
    {"WholePositionCopiesP00", 10, 20, {10, 20, 40}},
    {"WholePositionInLowerRightTile", 556, 400, {44, 144, 240}},
    // Columns 255 (record 0) and 0 (record 1) at fx 0.5: 127.5 truncates to 127.
    {"RightNeighbourAcrossEdgeFromNextRecord", 255.5, 20, {127, 20, 60}},
    {"RightNeighbourOfMiddleTile", 511.5, 20, {127, 20, 100}},
    {"LowerNeighbourFromTilesPerRowOn", 20, 255.5, {20, 127, 100}},
    {"LowerNeighbourOfMiddleTile", 300, 255.5, {44, 127, 140}},
    // At 0.75/0.75 the diagonal neighbour carries most weight.
    {"DiagonalNeighbourFromTilesPerRowPlusOne", 255.75, 255.75, {63, 63, 160}},
    {"DiagonalNeighbourOfMiddleTile", 511.75, 255.75, {63, 63, 200}},
    // Outside the block every neighbour repeats the block's edge.
    {"LeftOfBlock", -5.5, 20, {0, 20, 40}},
    {"AboveBlock", 20, -3.25, {20, 0, 40}},
    {"RightOfBlock", 800.5, 20, {255, 20, 120}},
    {"BelowBlock", 20, 600.5, {20, 255, 160}},
    // The last column's right neighbour is no next record (that would be the
    // next row's first tile); the last row's lower one is past the records.
    {"LastBlockColumnPairsWithItself", 767.5, 20, {255, 20, 120}},
    {"LastBlockRowPairsWithItself", 20, 511.5, {20, 255, 160}},
    {"BottomRightCornerOfBlock", 767.5, 511.5, {255, 255, 240}},
    {"BeyondInt32", 3e9, -3e9, {255, 0, 120}},
    {"NaN", kNaN, kNaN, {0, 0, 40}},
    {"PlusInfinity", kInf, kInf, {255, 255, 240}},
    {"MinusInfinityAndHuge", -kInf, 1e300, {0, 255, 160}},
};

TEST_P(CompositorSampleTest, SamplesTheFourNeighboursFromTheRightRecords) {
  const SampleCase& c = GetParam();
  // Alone, and as a row of four samples at the same place: neighbouring
  // samples may be worked out together. (A row between infinite edges has
  // no finite step, so those stay single.)
  const bool finite = std::isfinite(c.x) && std::isfinite(c.y);
  for (const std::uint32_t width : {1u, finite ? 4u : 1u}) {
    OwnedImage out;
    ASSERT_EQ(Compose(Head(c.x, c.y, c.x, c.y, width, 1), &out.image), VELKOR_OK);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t i = 0; i < width; ++i)
      expected.insert(expected.end(), c.expected, c.expected + 3);
    EXPECT_EQ(out.Bytes(), expected) << width << " samples";
  }
}

INSTANTIATE_TEST_SUITE_P(Compositor, CompositorSampleTest, ::testing::ValuesIn(kSampleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompositorBlockTest, ProjectsEveryPixelOnceAtTheFirstTilesZoom) {
  // The request asks for zoom 3; the tiles carry 11, and the projection
  // takes its zoom from them. Steps of 0.1 and -0.3: running sums would drift.
  DataRequestRecord head = Head(0.1, 7.0, 0.5, 6.1, 5, 4, 3);
  OwnedImage out;
  ASSERT_EQ(Compose(head, &out.image), VELKOR_OK);
  ASSERT_EQ(grid.calls.size(), 20u);
  const double columnStep = (0.5 - 0.1) / 4;
  const double rowStep = (6.1 - 7.0) / 3;
  for (std::size_t i = 0; i < grid.calls.size(); ++i) {
    const std::uint32_t r = static_cast<std::uint32_t>(i / 5),
                        c = static_cast<std::uint32_t>(i % 5);
    SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
    EXPECT_EQ(grid.calls[i].longitude, c * columnStep + 0.1);
    EXPECT_EQ(grid.calls[i].latitude, r * rowStep + 7.0);
    EXPECT_EQ(grid.calls[i].zoom, 11);
  }
  EXPECT_EQ(grid.calls.front().longitude, 0.1);
  EXPECT_EQ(grid.calls.front().latitude, 7.0);
  EXPECT_DOUBLE_EQ(grid.calls.back().longitude, 0.5);
  EXPECT_DOUBLE_EQ(grid.calls.back().latitude, 6.1);
}

TEST_F(CompositorBlockTest, SingleColumnSamplesWestAndSingleRowSamplesNorth) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{1, 4}, Case{4, 1}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    grid.calls.clear();
    OwnedImage out;
    ASSERT_EQ(Compose(Head(30, 40, 90, 70, c.width, c.height), &out.image), VELKOR_OK);
    ASSERT_EQ(grid.calls.size(), std::size_t{c.width} * c.height);
    for (std::size_t i = 0; i < grid.calls.size(); ++i) {
      const LinearGrid::Call& call = grid.calls[i];
      if (c.width == 1) {
        EXPECT_EQ(call.longitude, 30) << i;
      }
      if (c.height == 1) {
        EXPECT_EQ(call.latitude, 40) << i;
      }
    }
    // The first pixel is the point (west, north) copied from the tile.
    const std::vector<std::uint8_t> bytes = out.Bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 3),
              (std::vector<std::uint8_t>{30, 40, 40}));
  }
}

TEST_F(CompositorBlockTest, EmptyOutputIsAnImageOfNoBytesWithoutProjecting) {
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
    grid.calls.clear();
    OwnedImage out;
    ASSERT_EQ(Compose(Head(1, 1, 2, 2, size.first, size.second), &out.image), VELKOR_OK);
    EXPECT_NE(out.image.data, nullptr);
    EXPECT_EQ(out.image.size, 0u);
    EXPECT_EQ(out.image.width, static_cast<std::int32_t>(size.first));
    EXPECT_EQ(out.image.height, static_cast<std::int32_t>(size.second));
    EXPECT_EQ(out.image.bytesPerPixel, 3);
    EXPECT_EQ(out.image.spare, 0);
    EXPECT_TRUE(grid.calls.empty());
  }
}

TEST_F(CompositorBlockTest, FillsTheResultRecord) {
  OwnedImage out;
  ASSERT_EQ(Compose(Head(1, 1, 2, 2, 30, 20), &out.image), VELKOR_OK);
  EXPECT_NE(out.image.data, nullptr);
  EXPECT_EQ(out.image.size, 30u * 20u * 3u);
  EXPECT_EQ(out.image.width, 30);
  EXPECT_EQ(out.image.height, 20);
  EXPECT_EQ(out.image.bytesPerPixel, 3);
  EXPECT_EQ(out.image.spare, 0);
}

// The generic enumeration over the identity grid: corners x 10.5..300 and y
// 520..600 give the tiles {0, 512} and {256, 512}. With steps of one pixel
// every sample is a whole position, so pixel (r, c) copies grid pixel
// (10 + c, 520 + r): rows top first, columns left to right, no padding.
TEST(CompositorLayout, PixelRowAndColumnFollowTheGrid) {
  LinearGrid grid;
  const OneZoneLayer layer(&grid);
  Completion completion(Head(10, 520, 300, 600, 291, 81), MarkedTiles(2), EmptyFiles(2));
  OwnedImage out;
  ASSERT_EQ(layer.BuildImage(completion.request(), &out.image), VELKOR_OK);
  const std::vector<std::uint8_t> bytes = out.Bytes();
  ASSERT_EQ(bytes.size(), 291u * 81u * 3u);
  int wrong = 0;
  for (std::uint32_t r = 0; r < 81; ++r) {
    for (std::uint32_t c = 0; c < 291; ++c) {
      const std::uint32_t x = 10 + c, y = 520 + r;
      const std::uint8_t expected[] = {static_cast<std::uint8_t>(x % 256),
                                       static_cast<std::uint8_t>(y - 512),
                                       static_cast<std::uint8_t>(40 * (x / 256 + 1))};
      const std::uint8_t* got = &bytes[(std::size_t{r} * 291 + c) * 3];
      if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2]) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct CountCase {
  int tiles;
  std::int32_t imageCount;
  int expected;
};

class ImageCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ImageCountTest, AcceptsTheDecodedTilesAloneOrWithTheRawFiles) {
  const CountCase& c = GetParam();
  LinearGrid grid;
  grid.fixedTiles = TileBlock(0, 0, c.tiles, 1, 12);
  const OneZoneLayer layer(&grid);
  Completion completion(SampleAt(10, 10), MarkedTiles(c.tiles), EmptyFiles(c.tiles));
  completion.request()->imageCount = c.imageCount;
  ImageBuffer image = SentinelImage();
  const int result = layer.BuildImage(completion.request(), &image);
  EXPECT_EQ(result, c.expected);
  if (result == VELKOR_OK) {
    delete[] image.data;
  } else {
    EXPECT_TRUE(SameFields(image, SentinelImage()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compositor, ImageCountTest,
    ::testing::Values(CountCase{2, 0, VELKOR_NO_DATA}, CountCase{2, 1, VELKOR_NO_DATA},
                      CountCase{2, 2, VELKOR_OK}, CountCase{2, 3, VELKOR_NO_DATA},
                      CountCase{2, 4, VELKOR_OK}, CountCase{2, 5, VELKOR_NO_DATA},
                      CountCase{2, -4, VELKOR_NO_DATA}, CountCase{1, 1, VELKOR_OK},
                      CountCase{1, 2, VELKOR_OK}, CountCase{1, 3, VELKOR_NO_DATA}));

// Records 0..N-1 must be decoded tiles the block can address; the raw half
// is never looked at. height is never read.
struct RecordCase {
  const char* name;
  int record;  // 0..1 decoded, 2..3 raw
  std::function<void(ImageBuffer&)> change;
  int expected;
};

class RecordCheckTest : public ::testing::TestWithParam<RecordCase> {};

const RecordCase kRecordCases[] = {
    {"SizeZeroWithData", 1, [](ImageBuffer& r) { r.size = 0; }, kUnusableTileRecord},
    {"NullDataWithSize", 0, [](ImageBuffer& r) { r.data = nullptr; }, kUnusableTileRecord},
    {"NarrowerThanATile", 1, [](ImageBuffer& r) { r.width = 255; }, kUnusableTileRecord},
    {"WiderThanATile", 0, [](ImageBuffer& r) { r.width = 512; }, kUnusableTileRecord},
    {"FourBytesPerPixel", 1, [](ImageBuffer& r) { r.bytesPerPixel = 4; }, kUnusableTileRecord},
    {"OneBytePerPixel", 0, [](ImageBuffer& r) { r.bytesPerPixel = 1; }, kUnusableTileRecord},
    {"OneByteShortOfATile", 1, [](ImageBuffer& r) { r.size = kTileBytes - 1; },
     kUnusableTileRecord},
    {"LargerThanATileIsFine", 1, [](ImageBuffer& r) { r.size += 3; }, VELKOR_OK},
    {"HeightZeroIsNotRead", 1, [](ImageBuffer& r) { r.height = 0; }, VELKOR_OK},
    {"HeightNegativeIsNotRead", 0, [](ImageBuffer& r) { r.height = -7; }, VELKOR_OK},
    {"RawFileOfSizeZeroIsNotChecked", 3, [](ImageBuffer& r) { r.size = 0; }, VELKOR_OK},
    {"RawFileWithSizeButNoData", 2, [](ImageBuffer& r) { r = ImageBuffer{nullptr, 5, 0, 0, 0, 0}; },
     0},
};

TEST_P(RecordCheckTest, RejectsRecordsThatAreNoTile) {
  const RecordCase& c = GetParam();
  LinearGrid grid;
  grid.fixedTiles = TileBlock(0, 0, 2, 1, 12);
  const OneZoneLayer layer(&grid);
  Completion completion(Head(100, 100, 400, 200, 16, 8), MarkedTiles(2), EmptyFiles(2));
  c.change(completion.request()->images[c.record]);
  ImageBuffer image = SentinelImage();
  const int result = layer.BuildImage(completion.request(), &image);
  EXPECT_EQ(result, c.expected);
  if (result == VELKOR_OK) {
    delete[] image.data;
  } else {
    EXPECT_TRUE(SameFields(image, SentinelImage()));
    EXPECT_TRUE(grid.calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Compositor, RecordCheckTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompositorRefusals, LeaveTheImageAsGiven) {
  struct Case {
    const char* name;
    bool withTransform;
    TileList tiles;
    std::uint32_t width, height;
    int expected;
  };
  const Case cases[] = {
      {"NoTransform", false, TileBlock(0, 0, 1, 1, 12), 4, 4, VELKOR_FAILED},
      {"NoCoveringTile", true, {}, 4, 4, VELKOR_NO_DATA},
      // 65536 x 21846 x 3 is just over 2^32: the size field cannot hold it.
      {"OutputBeyond32Bits", true, TileBlock(0, 0, 1, 1, 12), 65536, 21846, VELKOR_NO_DATA},
      {"OutputFarBeyond32Bits", true, TileBlock(0, 0, 1, 1, 12), 0xFFFFFFFFu, 0xFFFFFFFFu,
       VELKOR_NO_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinearGrid grid;
    grid.fixedTiles = c.tiles;
    const OneZoneLayer layer(c.withTransform ? &grid : nullptr);
    Completion completion(Head(10, 10, 20, 20, c.width, c.height), MarkedTiles(1), EmptyFiles(1));
    ImageBuffer image = SentinelImage();
    EXPECT_EQ(layer.BuildImage(completion.request(), &image), c.expected);
    EXPECT_TRUE(SameFields(image, SentinelImage()));
    EXPECT_TRUE(grid.calls.empty());
  }
}

TEST(CompositorRefusals, ZoomTheGridDoesNotServe) {
  LinearGrid grid;  // enumerates: zoom 20 gives no tile
  const OneZoneLayer layer(&grid);
  Completion completion(Head(10, 10, 20, 20, 4, 4, 20), MarkedTiles(1), EmptyFiles(1));
  ImageBuffer image = SentinelImage();
  EXPECT_EQ(layer.BuildImage(completion.request(), &image), VELKOR_NO_DATA);
  EXPECT_TRUE(SameFields(image, SentinelImage()));
}

TEST(CompositorRefusals, NonFiniteBoundsGiveNoTile) {
  for (const double bad : {kNaN, kInf, -kInf}) {
    LinearGrid grid;
    const OneZoneLayer layer(&grid);
    Completion completion(Head(10, 10, bad, 20, 4, 4), MarkedTiles(1), EmptyFiles(1));
    ImageBuffer image = SentinelImage();
    EXPECT_EQ(layer.BuildImage(completion.request(), &image), VELKOR_NO_DATA) << bad;
    EXPECT_TRUE(SameFields(image, SentinelImage()));
  }
}

}  // namespace
}  // namespace velkor::testing
