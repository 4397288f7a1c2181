// The provider layer on the provider's own grid: kinds, URLs, placeholder
// tiles painted white, and the blank aerial result.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "layer_test_support.h"
#include "layers/velkor_data_src_layer.h"
#include "provider_spot.h"

namespace velkor::testing {
namespace {

std::unique_ptr<VelkorDataSrcLayer> Layer(const std::u16string& kind) {
  auto layer = std::make_unique<VelkorDataSrcLayer>();
  EXPECT_TRUE(layer->Init(kind));
  return layer;
}

bool AllBytes(const std::vector<std::uint8_t>& bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == value; });
}

// --- Init --------------------------------------------------------------------

struct InitCase {
  const char16_t* name;
  bool accepted;
  LayerKind kind;
};

class InitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitTest, ServesExactlyTheThreeLowerCaseNames) {
  VelkorDataSrcLayer layer;
  EXPECT_EQ(layer.Init(GetParam().name), GetParam().accepted);
  EXPECT_EQ(layer.Kind(), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(VelkorDataSrcLayer, InitTest,
                         ::testing::Values(InitCase{u"sat", true, LayerKind::Sat},
                                           InitCase{u"map", true, LayerKind::Map},
                                           InitCase{u"hybrid", true, LayerKind::Hybrid},
                                           InitCase{u"SAT", false, LayerKind::None},
                                           InitCase{u"Hybrid", false, LayerKind::None},
                                           InitCase{u"", false, LayerKind::None},
                                           InitCase{u"sat ", false, LayerKind::None},
                                           InitCase{u"road", false, LayerKind::None}));

TEST(VelkorDataSrcLayerInit, RefusedNameClearsAnEarlierKind) {
  VelkorDataSrcLayer layer;
  ASSERT_TRUE(layer.Init(u"map"));
  EXPECT_FALSE(layer.Init(u"road"));
  EXPECT_EQ(layer.Kind(), LayerKind::None);
}

// --- GetUrls -----------------------------------------------------------------

TEST(VelkorDataSrcLayerGetUrls, KindCharacterAndZoomsOfTheGrid) {
  const ProviderSpot spot;
  struct Case {
    const char16_t* kind;
    std::int32_t zoom;
    int expected;
    const char16_t* ending;  // of every URL
  };
  const Case cases[] = {
      {u"sat", 17, VELKOR_URLS_READY, u"&z=256&s=1&l=1"},
      {u"map", 17, VELKOR_URLS_READY, u"&z=256&s=0&l=1"},
      {u"hybrid", 17, VELKOR_URLS_READY, u"&z=256&s=2&l=1"},
      {u"map", 3, VELKOR_URLS_READY, u"&z=131072&s=0&l=1"},
      {u"sat", 20, VELKOR_NO_DATA, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind, c.kind + std::char_traits<char16_t>::length(c.kind)) +
                 " zoom " + std::to_string(c.zoom));
    DataRequestRecord request = spot.Rect(100, 100, 140, 120, 8, 4);
    request.zoom = c.zoom;
    request.extensionWord1 = 0;
    UrlList urls;
    EXPECT_EQ(Layer(c.kind)->GetUrls(&request, &urls), c.expected);
    EXPECT_EQ(request.extensionWord1, 1);
    if (c.ending == nullptr) {
      EXPECT_TRUE(urls.empty());
      continue;
    }
    ASSERT_EQ(urls.size(), 1u);
    const std::u16string ending = c.ending;
    EXPECT_EQ(urls[0].substr(urls[0].size() - ending.size()), ending);
  }
}

TEST(VelkorDataSrcLayerGetUrls, ZoomBelow8IsZoom8) {
  const ProviderSpot spot;
  DataRequestRecord at8 = spot.Rect(100, 100, 140, 120, 8, 4), at0 = at8;
  at8.zoom = 8;
  at0.zoom = 0;
  UrlList urls8, urls0;
  EXPECT_EQ(Layer(u"hybrid")->GetUrls(&at8, &urls8), VELKOR_URLS_READY);
  EXPECT_EQ(Layer(u"hybrid")->GetUrls(&at0, &urls0), VELKOR_URLS_READY);
  EXPECT_EQ(urls0, urls8);
}

TEST(VelkorDataSrcLayerGetUrls, OutsideTheCoverageNoUrlAtAll) {
  // West of the area's edge at 1800000 m west of zone 33's false easting.
  const DataRequestRecord bounds[] = {Head(-40.0, 50.01, -39.99, 50.0, 8, 8, 17),
                                      Head(14.99, 30.01, 15.0, 30.0, 8, 8, 17)};
  for (DataRequestRecord request : bounds) {
    UrlList urls;
    EXPECT_EQ(Layer(u"map")->GetUrls(&request, &urls), VELKOR_NO_DATA);
    EXPECT_TRUE(urls.empty());
  }
}

// --- BuildImage: counts and placeholders -------------------------------------

class VelkorDataSrcLayerBuildTest : public ::testing::Test {
 protected:
  // One tile: samples at columns 100..140 and rows 100..120 of the spot's tile.
  DataRequestRecord OneTile() const {
    DataRequestRecord r = spot.Rect(100, 100, 140, 120, 8, 4);
    EXPECT_EQ(spot.TileCount(r), 1u);
    return r;
  }
  // Two tiles side by side: the first sample in the left one at column 200,
  // the last in the right one at column 44.
  DataRequestRecord TwoTiles() const {
    DataRequestRecord r = spot.Rect(200, 100, 300, 110, 8, 2);
    EXPECT_EQ(spot.TileCount(r), 2u);
    return r;
  }

  ProviderSpot spot;
};

TEST_F(VelkorDataSrcLayerBuildTest, FewerThanTwoRecordsGiveMinusTwoWithoutCompositing) {
  for (const std::int32_t count : {0, 1}) {
    // One decoded tile alone would satisfy the compositor (N records).
    Completion completion(OneTile(), MarkedTiles(1), {});
    completion.request()->imageCount = count;
    ImageBuffer image{};
    EXPECT_EQ(Layer(u"map")->BuildImage(completion.request(), &image), VELKOR_NO_DATA) << count;
    EXPECT_TRUE(SameFields(image, ImageBuffer{}));
  }
}

struct RawCase {
  const char* name;
  std::uint32_t size;
  std::size_t offset;
  std::string text;  // written at offset into a file of zero bytes
  bool placeholder;
};

class PlaceholderTest : public VelkorDataSrcLayerBuildTest,
                        public ::testing::WithParamInterface<RawCase> {};

const RawCase kRawCases[] = {
    {"Size8321", 8321, 6, "Photoshop", true},
    {"Size11452", 11452, 6, "Photoshop", true},
    {"Size11461", 11461, 6, "Photoshop", true},
    {"OneByteLongerThan8321", 8322, 6, "Photoshop", false},
    {"OneByteShorterThan11461", 11460, 6, "Photoshop", false},
    {"LowerCaseMarker", 11452, 6, "photoshop", false},
    {"NoMarker", 8321, 6, "", false},
    {"MarkerAtByte0", 8321, 0, "Photoshop", true},
    // Zero bytes everywhere before it; its last letter is byte 1022.
    {"MarkerEndingAtByte1022", 8321, 1014, "Photoshop", true},
    {"MarkerEndingAtByte1023", 8321, 1015, "Photoshop", false},
    {"MarkerBeyondTheFirstKilobyte", 11461, 5000, "Photoshop", false},
    // Zero bytes become spaces: they neither end the text nor join the word.
    {"TextAndZerosBeforeMarker", 11452, 0, std::string("Editor\0\0Tools\0\0Photoshop", 24), true},
    {"ZeroInsideMarker", 11452, 6, std::string("Photo\0shop", 10), false},
};

TEST_P(PlaceholderTest, PlaceholderTileIsPaintedWhiteAndNotComposited) {
  const RawCase& c = GetParam();
  std::vector<std::uint8_t> raw(c.size);
  std::memcpy(raw.data() + c.offset, c.text.data(), c.text.size());
  Completion completion(OneTile(), MarkedTiles(1), {raw});
  OwnedImage out;
  const int result = Layer(u"map")->BuildImage(completion.request(), &out.image);
  if (c.placeholder) {
    EXPECT_EQ(result, VELKOR_NO_DATA);
    EXPECT_TRUE(AllBytes(completion.decoded()[0], 0xFF));
    EXPECT_TRUE(SameFields(out.image, ImageBuffer{}));
  } else {
    EXPECT_EQ(result, VELKOR_OK);
    EXPECT_EQ(completion.decoded()[0], MarkedTiles(1)[0]);
    EXPECT_EQ(out.image.size, 8u * 4u * 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(VelkorDataSrcLayer, PlaceholderTest, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VelkorDataSrcLayerBuildTest, OnlyThePlaceholderAmongTwoTilesTurnsWhite) {
  Completion completion(TwoTiles(), MarkedTiles(2), {RawFile(5000), RawFile(11461)});
  OwnedImage out;
  ASSERT_EQ(Layer(u"map")->BuildImage(completion.request(), &out.image), VELKOR_OK);
  EXPECT_EQ(completion.decoded()[0], MarkedTiles(2)[0]);
  EXPECT_TRUE(AllBytes(completion.decoded()[1], 0xFF));
  // The first sample lies in the left tile, the last in the painted one.
  const std::vector<std::uint8_t> bytes = out.Bytes();
  ASSERT_EQ(bytes.size(), 8u * 2u * 3u);
  EXPECT_EQ(bytes[2], 40);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()),
            (std::vector<std::uint8_t>{255, 255, 255}));
}

TEST_F(VelkorDataSrcLayerBuildTest, RawRecordWithoutDataIsNoPlaceholder) {
  Completion completion(OneTile(), MarkedTiles(1), {RawFile(11461)});
  completion.request()->images[1].data = nullptr;  // size still 11461
  OwnedImage out;
  EXPECT_EQ(Layer(u"map")->BuildImage(completion.request(), &out.image), VELKOR_OK);
  EXPECT_EQ(completion.decoded()[0], MarkedTiles(1)[0]);
}

TEST_F(VelkorDataSrcLayerBuildTest, DecodedRecordWithoutDataIsNotPainted) {
  {
    // The only tile is a placeholder: nothing to paint, nothing to compose.
    Completion completion(OneTile(), MarkedTiles(1), {RawFile(8321)});
    completion.request()->images[0].data = nullptr;
    ImageBuffer image{};
    EXPECT_EQ(Layer(u"map")->BuildImage(completion.request(), &image), VELKOR_NO_DATA);
    EXPECT_TRUE(SameFields(image, ImageBuffer{}));
  }
  {
    // The compositor rejects the record it could not paint.
    Completion completion(TwoTiles(), MarkedTiles(2), {RawFile(5000), RawFile(8321)});
    completion.request()->images[1].data = nullptr;
    ImageBuffer image{};
    EXPECT_EQ(Layer(u"map")->BuildImage(completion.request(), &image), VELKOR_FAILED);
    EXPECT_TRUE(SameFields(image, ImageBuffer{}));
    EXPECT_EQ(completion.decoded()[0], MarkedTiles(2)[0]);
  }
}

// --- BuildImage: the compositor's outcome, for every kind ---------------------

struct OutcomeCase {
  const char* name;
  std::function<void(DataRequestRecord&)> change;
  int expected;
};

class CompositorOutcomeTest
    : public VelkorDataSrcLayerBuildTest,
      public ::testing::WithParamInterface<std::tuple<const char16_t*, OutcomeCase>> {};

const OutcomeCase kOutcomeCases[] = {
    {"ImageCountNeitherNNor2N", [](DataRequestRecord& r) { r.imageCount = 3; }, VELKOR_FAILED},
    {"ZoomAbove19", [](DataRequestRecord& r) { r.zoom = 20; }, VELKOR_FAILED},
    {"DecodedTileNarrower", [](DataRequestRecord& r) { r.images[0].width = 128; }, VELKOR_FAILED},
    {"DecodedTileFourBytesAPixel", [](DataRequestRecord& r) { r.images[0].bytesPerPixel = 4; },
     VELKOR_FAILED},
    {"DecodedTileShort", [](DataRequestRecord& r) { r.images[0].size = kTileBytes - 3; },
     VELKOR_FAILED},
    {"DecodedTileEmpty", [](DataRequestRecord& r) { r.images[0].size = 0; }, VELKOR_FAILED},
    {"OutputBeyond32Bits",
     [](DataRequestRecord& r) {
       r.width = 65536;
       r.height = 21846;
     },
     VELKOR_FAILED},
    {"DecodedHeightIsNotRead", [](DataRequestRecord& r) { r.images[0].height = 3; }, VELKOR_OK},
};

TEST_P(CompositorOutcomeTest, AnyCompositorFailureIsMinusThree) {
  const auto& [kind, c] = GetParam();
  // A third record so that an image count of 3 points at real records.
  Completion completion(OneTile(), MarkedTiles(1), {RawFile(5000), RawFile(5000)});
  completion.request()->imageCount = 2;
  c.change(*completion.request());
  OwnedImage out;
  EXPECT_EQ(Layer(kind)->BuildImage(completion.request(), &out.image), c.expected);
  // A failed compositor leaves no image; the blank test, which calls an
  // image without data blank, does not run.
  if (c.expected != VELKOR_OK) {
    EXPECT_TRUE(SameFields(out.image, ImageBuffer{}));
  }
}

INSTANTIATE_TEST_SUITE_P(VelkorDataSrcLayer, CompositorOutcomeTest,
                         ::testing::Combine(::testing::Values(u"sat", u"map", u"hybrid"),
                                            ::testing::ValuesIn(kOutcomeCases)),
                         [](const auto& info) {
                           const std::u16string kind = std::get<0>(info.param);
                           return std::string(kind.begin(), kind.end()) + "_" +
                                  std::get<1>(info.param).name;
                         });

// --- BuildImage: the blank aerial result --------------------------------------
//
// One row of samples across the spot's tile, whose columns 0..127 have one
// colour and 128..255 another. Interpolating a constant does not always give
// it back (50 x (1 - f) + 50 x f may come out just below 50 and truncate to
// 49), so each case looks for a row, a fraction of a pixel further on each
// try, where every sample comes out as its half's colour.

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour kBlank = {0x32, 0x00, 0x00};

std::vector<std::uint8_t> HalvesTile(const Colour& left, const Colour& right) {
  std::vector<std::uint8_t> tile(kTileBytes);
  for (std::size_t p = 0; p < tile.size() / 3; ++p) {
    const Colour& colour = (p % 256) < 128 ? left : right;
    std::copy(colour.begin(), colour.end(), tile.begin() + static_cast<std::ptrdiff_t>(p * 3));
  }
  return tile;
}

struct BlankCase {
  const char* name;
  std::uint32_t width;
  Colour left, right;
  int satResult;
};

const BlankCase kBlankCases[] = {
    {"AllBlank", 4, kBlank, kBlank, VELKOR_NO_DATA},
    {"FirstWordsDiffer", 4, {0x40, 0x00, 0x00}, kBlank, VELKOR_OK},
    {"LastWordDiffers", 4, kBlank, {0x32, 0x00, 0x10}, VELKOR_OK},
    {"MiddleByteDiffers", 4, kBlank, {0x32, 0x10, 0x00}, VELKOR_OK},
    // Six bytes: one word, the second pixel's first byte included, its other
    // two not examined.
    {"TwoPixelsTrailingBytesNotExamined", 2, kBlank, {0x32, 0x10, 0x10}, VELKOR_NO_DATA},
    {"TwoPixelsFirstWordDiffers", 2, kBlank, {0x40, 0x00, 0x00}, VELKOR_OK},
    // Three bytes hold no whole word: blank whatever they are.
    {"OnePixelIsBlank", 1, {0x40, 0x50, 0x60}, kBlank, VELKOR_NO_DATA},
    {"NoPixelIsBlank", 0, {0x40, 0x50, 0x60}, kBlank, VELKOR_NO_DATA},
};

class BlankSatTest : public VelkorDataSrcLayerBuildTest,
                     public ::testing::WithParamInterface<BlankCase> {
 protected:
  // The image a kind's layer returns for the row, and its code.
  int Compose(const char16_t* kind, const DataRequestRecord& head,
              std::vector<std::uint8_t>& bytes) {
    const BlankCase& c = GetParam();
    Completion completion(head, {HalvesTile(c.left, c.right)}, {RawFile(5000)});
    OwnedImage out;
    const int result = Layer(kind)->BuildImage(completion.request(), &out.image);
    bytes = out.Bytes();
    return result;
  }

  bool SamplesArePure(const DataRequestRecord& head, const std::vector<std::uint8_t>& bytes) {
    const BlankCase& c = GetParam();
    if (bytes.size() != std::size_t{head.width} * 3) return false;
    for (std::uint32_t i = 0; i < head.width; ++i) {
      const Colour& colour = spot.ColumnOf(head, i) < 128 ? c.left : c.right;
      if (!std::equal(colour.begin(), colour.end(), bytes.begin() + i * 3)) return false;
    }
    return true;
  }
};

TEST_P(BlankSatTest, OnlySatReportsABlankResultWithItsImage) {
  const BlankCase& c = GetParam();
  DataRequestRecord head{};
  std::vector<std::uint8_t> mapImage;
  bool found = false;
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    const double shift = attempt * 0.0371;
    head = spot.Rect(20.3 + shift, 100.4 + shift, 220.3 + shift, 100.4 + shift, c.width, 1);
    found = Compose(u"map", head, mapImage) == VELKOR_OK && SamplesArePure(head, mapImage);
  }
  ASSERT_TRUE(found) << "no row whose samples all keep their colour";
  std::vector<std::uint8_t> hybridImage, satImage;
  EXPECT_EQ(Compose(u"hybrid", head, hybridImage), VELKOR_OK);
  EXPECT_EQ(Compose(u"sat", head, satImage), c.satResult);
  EXPECT_EQ(satImage, mapImage);
  EXPECT_EQ(hybridImage, mapImage);
}

INSTANTIATE_TEST_SUITE_P(VelkorDataSrcLayer, BlankSatTest, ::testing::ValuesIn(kBlankCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::testing
