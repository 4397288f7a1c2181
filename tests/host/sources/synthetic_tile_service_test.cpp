// The synthetic tile service: reading the plug-in's URLs back, answering
// only real grid tiles, seamless imagery, and its special areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/codecs/tile_decoder.h"
#include "host/sources/placeholder_file.h"
#include "host/sources/synthetic_imagery.h"
#include "host/sources/synthetic_tile_service.h"
#include "host_common/tile_query.h"

namespace velkor::host {
namespace {

std::string Url(std::int64_t x1, std::int64_t y1, std::int64_t span, char layer) {
  return "http://tile2.velkor.example/?x1=" + std::to_string(x1) + "&y1=" + std::to_string(y1) +
         "&z=" + std::to_string(span) + "&s=" + std::string(1, layer) + "&l=1";
}

TEST(ParseTileQuery, ReadsThePluginsUrls) {
  const auto q = host::ParseTileQuery("http://tile2.velkor.example/?x1=0&y1=4000000&z=256&s=0&l=1");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->x1, 0);
  EXPECT_EQ(q->y1, 4000000);
  EXPECT_EQ(q->span, 256);
  EXPECT_EQ(q->layer, '0');

  const auto west =
      host::ParseTileQuery("http://tile1.velkor.example/?x1=-10240&y1=5000000&z=10240&s=1&l=1");
  ASSERT_TRUE(west);
  EXPECT_EQ(west->x1, -10240);
  EXPECT_EQ(west->layer, '1');
}

TEST(ParseTileQuery, RefusesAnythingElse) {
  const char* const bad[] = {
      "http://tile1.velkor.example/",                                        // no query
      "ftp://tile1.velkor.example/?x1=0&y1=4000000&z=256&s=0&l=1",           // scheme
      "http://tile1.velkor.example/?y1=4000000&z=256&s=0&l=1",               // x1 missing
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=256&l=1",              // s missing
      "http://tile1.velkor.example/?x1=0&x1=0&y1=4000000&z=256&s=0",         // x1 twice
      "http://tile1.velkor.example/?x1=+5&y1=4000000&z=256&s=0",             // sign
      "http://tile1.velkor.example/?x1=05&y1=4000000&z=256&s=0",             // leading zero
      "http://tile1.velkor.example/?x1=-0&y1=4000000&z=256&s=0",             // minus zero
      "http://tile1.velkor.example/?x1=1e3&y1=4000000&z=256&s=0",            // not decimal
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=-256&s=0",             // negative span
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=0&s=0",                // zero span
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=256&s=3",              // layer
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=256&s=",               // empty layer
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=256&s=0&flag",         // no '='
      "http://tile1.velkor.example/?x1=0&y1=4000000&z=256&s=0#x",            // fragment
      "http://tile1.velkor.example/?x1=9999999999999&y1=4000000&z=256&s=0",  // too long
  };
  for (const char* url : bad) EXPECT_FALSE(host::ParseTileQuery(url)) << url;
}

TEST(AnswerTileUrl, AnswersOnlyTilesOfTheGrid) {
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {Url(0, 4000000, 256, '0'), 200},  // south edge of the coverage, inclusive
      {Url(-1800000 + 1800000 % 56, 8200000 - 8200000 % 56, 56, '1'), 200},
      {Url(0, 4000000 - 256, 256, '0'), 404},          // one row below the coverage
      {Url(1800000 + 1024, 5000192, 1024, '1'), 404},  // east of it
      {Url(0, 5000000, 300, '1'), 404},                // no zoom has this span
      {Url(100, 5000192, 1024, '1'), 404},             // corner off the grid lines
      {"http://tile1.velkor.example/favicon.ico", 404},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerTileUrl(c.url).status, c.status) << c.url;
}

TEST(AnswerTileUrl, EncodesEachLayerAsTheProviderDoes) {
  struct Case {
    char layer;
    const char* type;
    FileFormat format;
  } cases[] = {{'1', "image/jpeg", FileFormat::Jpeg},
               {'0', "image/png", FileFormat::Png},
               {'2', "image/jpeg", FileFormat::Jpeg}};
  for (const Case& c : cases) {
    const TileResponse response = AnswerTileUrl(Url(10240, 5007360, 10240, c.layer));
    ASSERT_EQ(response.status, 200) << c.layer;
    EXPECT_EQ(response.contentType, c.type);
    EXPECT_EQ(SniffFormat(response.body), c.format);
    DecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeTile(response.body, image, error)) << error;
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
  }
}

TEST(AnswerTileUrl, NoDataAreaAnswersPlaceholdersOfAllThreeSizes) {
  const std::int64_t span = 1024;
  std::vector<std::size_t> sizes;
  for (char layer : {'0', '1', '2'}) {
    for (std::int64_t i = 0; i < 3; ++i) {
      const std::int64_t x1 = (kNoDataArea.west / span + 1 + i) * span;
      const std::int64_t y1 = (kNoDataArea.south / span + 1) * span;
      const TileResponse response = AnswerTileUrl(Url(x1, y1, span, layer));
      ASSERT_EQ(response.status, 200);
      sizes.push_back(response.body.size());
      EXPECT_NE(std::string(response.body.begin(), response.body.begin() + 1023).find("Photoshop"),
                std::string::npos);
    }
  }
  for (std::uint32_t size : kPlaceholderSizes) {
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), size), 3) << size;
  }
}

TEST(AnswerTileUrl, BlankAerialAreaIsBlankForSatOnly) {
  const std::int64_t span = 2048;
  const std::int64_t x1 = (kBlankAerialArea.west / span + 2) * span;
  const std::int64_t y1 = (kBlankAerialArea.south / span + 2) * span;
  auto decode = [&](char layer) {
    DecodedImage image;
    std::string error;
    EXPECT_TRUE(DecodeTile(AnswerTileUrl(Url(x1, y1, span, layer)).body, image, error)) << error;
    return image.pixels;
  };
  const Bytes sat = decode('1');
  ASSERT_EQ(sat.size(), 256u * 256 * 3);
  for (std::size_t i = 0; i < sat.size(); ++i) {
    ASSERT_EQ(sat[i], kBlankAerialPixel[i % 3]) << "byte " << i;
  }
  const Bytes map = decode('0');
  EXPECT_EQ(map, RenderSyntheticTile(host::TileQuery{x1, y1, span, '0'}));
}

// A tile shifted by half a tile each way must equal the matching quarter of
// each of the four tiles it overlaps, to the bit: the imagery is a function of
// the metres alone. Spans from the finest, coarsest and one between.
class SyntheticImagery : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(SyntheticImagery, IsSeamlessAcrossTiles) {
  const std::int64_t span = GetParam();
  const std::int64_t x = 3 * span, y = (5000000 / span) * span;
  const Bytes a = RenderSyntheticTile({x, y, span, '1'});
  const Bytes b = RenderSyntheticTile({x + span, y, span, '1'});
  const Bytes c = RenderSyntheticTile({x, y - span, span, '1'});
  const Bytes d = RenderSyntheticTile({x + span, y - span, span, '1'});
  const Bytes window = RenderSyntheticTile({x + span / 2, y - span / 2, span, '1'});
  for (int r = 0; r < 256; ++r) {
    for (int col = 0; col < 256; ++col) {
      const int mr = r + 128, mc = col + 128;  // position in the 512 x 512 mosaic
      const Bytes& tile = mr < 256 ? (mc < 256 ? a : b) : (mc < 256 ? c : d);
      const std::size_t from = ((mr % 256) * 256 + mc % 256) * 3;
      const std::size_t to = (r * 256 + col) * 3;
      ASSERT_TRUE(std::equal(&window[to], &window[to] + 3, &tile[from]))
          << "row " << r << " column " << col;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, SyntheticImagery, ::testing::Values(56, 2048, 131072));

TEST(SyntheticImagery, KilometreLinesGetCoarserWithTheZoom) {
  struct Case {
    double metresPerPixel;
    std::int64_t spacing;
  } cases[] = {{0.21875, 1000}, {4, 1000}, {20, 2000}, {40, 5000}, {320, 20000}, {512, 50000}};
  for (const Case& c : cases)
    EXPECT_EQ(GridLineSpacingM(c.metresPerPixel), c.spacing) << c.metresPerPixel;

  // Zone 33 easting 0 is a line: at 1 m per pixel the first column of the
  // tile that starts there is line colour top to bottom, the next is not.
  const Bytes tile = RenderSyntheticTile({0, 5000000 - 256, 256, '0'});
  for (int r = 0; r < 256; ++r) {
    if (r == 0) continue;  // row 0 lies on northing 5000000, a line of its own
    EXPECT_EQ(tile[r * 256 * 3], 150) << r;
    EXPECT_NE(tile[(r * 256 + 128) * 3], 150) << r;
  }
}

// The photographic texture: the flat picture's geometry (the kilometre lines
// where they were, the map layer as it was) with detail that deflate cannot
// squeeze as it squeezes the flat colours, the same on every call.
TEST(SyntheticTexture, PhotoKeepsTheGeometryAndAddsDetail) {
  const host::TileQuery sat{0, 5800000, 1024, '1'}, map{0, 5800000, 1024, '0'};
  const Bytes flat = RenderSyntheticTile(sat, SyntheticTexture::Flat);
  const Bytes photo = RenderSyntheticTile(sat, SyntheticTexture::Photo);
  EXPECT_EQ(RenderSyntheticTile(sat, SyntheticTexture::Photo), photo);
  EXPECT_EQ(RenderSyntheticTile(map, SyntheticTexture::Photo),
            RenderSyntheticTile(map, SyntheticTexture::Flat));
  // The line colour of sat stays exactly where it is.
  const auto isLine = [](const Bytes& p, std::size_t i) {
    return p[i] == 235 && p[i + 1] == 235 && p[i + 2] == 220;
  };
  std::size_t lines = 0, differing = 0;
  for (std::size_t i = 0; i < flat.size(); i += 3) {
    if (isLine(flat, i)) {
      ++lines;
      EXPECT_TRUE(isLine(photo, i)) << "pixel " << i / 3;
    } else {
      differing += !std::equal(&flat[i], &flat[i] + 3, &photo[i]);
    }
  }
  EXPECT_GT(lines, 0u);
  EXPECT_GT(differing, (flat.size() / 3 - lines) * 9 / 10);
  // As the tools receive it: far more bytes than the flat tile.
  const Bytes flatJpeg = AnswerTileUrl(Url(0, 5000192, 1024, '1')).body;
  const Bytes photoJpeg = AnswerTileUrl(Url(0, 5000192, 1024, '1'), SyntheticTexture::Photo).body;
  EXPECT_GT(photoJpeg.size(), 3 * flatJpeg.size());
  DecodedImage image;
  std::string error;
  EXPECT_TRUE(DecodeTile(photoJpeg, image, error)) << error;
}

// Neighbouring photo tiles continue each other: the detail is a function of
// the pixel plane, so the column just past a tile's east edge, rendered as
// part of a tile shifted by one pixel, is the neighbour's first column.
TEST(SyntheticTexture, PhotoTilesMeetWithoutASeam) {
  const std::int64_t span = 1024, m = span / 256;
  const Bytes west = RenderSyntheticTile({0, 5800000, span, '1'}, SyntheticTexture::Photo);
  const Bytes east = RenderSyntheticTile({span, 5800000, span, '1'}, SyntheticTexture::Photo);
  const Bytes shifted = RenderSyntheticTile({m, 5800000, span, '1'}, SyntheticTexture::Photo);
  for (int r = 0; r < 256; ++r) {
    const std::size_t row = std::size_t{256} * 3 * r;
    ASSERT_TRUE(std::equal(&west[row + 3], &west[row + 3] + 255 * 3, &shifted[row])) << "row " << r;
    ASSERT_TRUE(std::equal(&east[row], &east[row] + 3, &shifted[row + 255 * 3])) << "row " << r;
  }
}

}  // namespace
}  // namespace velkor::host
