// The host's decoders and the synthetic service's encoders, including the
// placeholder files the plug-in must recognise.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_codec.h"
#include "host/codecs/png_encoder.h"
#include "host/codecs/tile_decoder.h"
#include "host/sources/placeholder_file.h"
#include "host/sources/synthetic_imagery.h"
#include "noise_bytes.h"
#include "png_files.h"

namespace velkor::host {
namespace {

Bytes Gradient(int width, int height) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return pixels;
}

TEST(PngCodec, RoundTripIsExactAndDeterministic) {
  const Bytes pixels = Gradient(37, 11);
  const Bytes file = EncodePng(pixels.data(), 37, 11);
  EXPECT_EQ(EncodePng(pixels.data(), 37, 11), file);
  DecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodeTile(file, image, error)) << error;
  EXPECT_EQ(image.width, 37);
  EXPECT_EQ(image.height, 11);
  EXPECT_EQ(image.pixels, pixels);
}

// Every layout a provider may send, decoded twice: as stored (DecodePng:
// the colours untouched, the file's alpha beside them) and as a tile for the
// plug-in (DecodeTile: transparent is white and no data, partly transparent
// is over white). 16 bits scale by round(v * 255 / 65535), which the top
// byte alone (20735 -> 80, 255 -> 0) or a gamma change would miss.
struct PngLayoutCase {
  const char* name;
  Bytes file;
  int width, height;
  Bytes storedRgb, storedAlpha;
  Bytes tileRgb, tileAlpha;
};

std::vector<PngLayoutCase> PngLayoutCases() {
  using test::PngLayout;
  using test::PngPicture;
  const auto picture = [](int w, int h, PngLayout layout, int depth,
                          std::vector<std::uint16_t> samples, bool interlaced = false) {
    PngPicture p;
    p.width = w;
    p.height = h;
    p.layout = layout;
    p.bitDepth = depth;
    p.samples = std::move(samples);
    p.interlaced = interlaced;
    return test::WritePngFile(p);
  };
  Bytes gradient = Gradient(7, 5);
  std::vector<std::uint16_t> gradientSamples(gradient.begin(), gradient.end());
  return {
      {"rgb16",
       picture(2, 1, PngLayout::Rgb, 16, {0, 255, 20735, 32767, 65535, 80 * 257}),
       2,
       1,
       {0, 1, 81, 127, 255, 80},
       {},
       {0, 1, 81, 127, 255, 80},
       {}},
      {"grey16",
       picture(2, 1, PngLayout::Grey, 16, {20735, 255}),
       2,
       1,
       {81, 81, 81, 1, 1, 1},
       {},
       {81, 81, 81, 1, 1, 1},
       {}},
      {"rgba16",
       picture(2, 1, PngLayout::Rgba, 16, {80 * 257, 90 * 257, 180 * 257, 65535, 257, 514, 771, 0}),
       2,
       1,
       {80, 90, 180, 1, 2, 3},
       {255, 0},
       {80, 90, 180, 255, 255, 255},
       {255, 0}},
      // 64,0,192 at 128 over white: 159,127,223.
      {"rgba8",
       picture(3, 1, PngLayout::Rgba, 8, {64, 0, 192, 128, 10, 20, 30, 255, 1, 2, 3, 0}),
       3,
       1,
       {64, 0, 192, 10, 20, 30, 1, 2, 3},
       {128, 255, 0},
       {159, 127, 223, 10, 20, 30, 255, 255, 255},
       {255, 255, 0}},
      // Partly transparent everywhere, clear nowhere: all of it is data.
      {"rgba8_translucent",
       picture(2, 1, PngLayout::Rgba, 8, {64, 0, 192, 128, 0, 0, 0, 1}),
       2,
       1,
       {64, 0, 192, 0, 0, 0},
       {128, 1},
       {159, 127, 223, 254, 254, 254},
       {}},
      {"rgba8_opaque",
       picture(1, 2, PngLayout::Rgba, 8, {9, 8, 7, 255, 6, 5, 4, 255}),
       1,
       2,
       {9, 8, 7, 6, 5, 4},
       {},
       {9, 8, 7, 6, 5, 4},
       {}},
      {"grey_alpha8",
       picture(2, 1, PngLayout::GreyAlpha, 8, {100, 0, 50, 255}),
       2,
       1,
       {100, 100, 100, 50, 50, 50},
       {0, 255},
       {255, 255, 255, 50, 50, 50},
       {0, 255}},
      {"palette_trns",
       test::WritePalettePngFile(2, 1, {255, 0, 0, 0, 0, 255, 0, 255}, {0, 1}),
       2,
       1,
       {255, 0, 0, 0, 255, 0},
       {0, 255},
       {255, 255, 255, 0, 255, 0},
       {0, 255}},
      {"palette_opaque",
       test::WritePalettePngFile(1, 2, {1, 2, 3, 255, 4, 5, 6, 255}, {1, 0}),
       1,
       2,
       {4, 5, 6, 1, 2, 3},
       {},
       {4, 5, 6, 1, 2, 3},
       {}},
      {"rgb8_interlaced",
       picture(7, 5, PngLayout::Rgb, 8, gradientSamples, true),
       7,
       5,
       gradient,
       {},
       gradient,
       {}},
  };
}

TEST(PngDecoder, ReadsEveryLayoutAsStoredAndAsATile) {
  for (const PngLayoutCase& c : PngLayoutCases()) {
    SCOPED_TRACE(c.name);
    DecodedImage stored, tile;
    std::string error;
    ASSERT_TRUE(DecodePng(c.file.data(), c.file.size(), stored, error)) << error;
    EXPECT_EQ(stored.width, c.width);
    EXPECT_EQ(stored.height, c.height);
    EXPECT_EQ(stored.pixels, c.storedRgb);
    EXPECT_EQ(stored.alpha, c.storedAlpha);
    ASSERT_TRUE(DecodeTile(c.file, tile, error)) << error;
    EXPECT_EQ(tile.pixels, c.tileRgb);
    EXPECT_EQ(tile.alpha, c.tileAlpha);
  }
}

// A picture read into a record that held another keeps none of its alpha.
TEST(PngDecoder, ReusedImageLosesTheOldAlpha) {
  DecodedImage image;
  std::string error;
  const Bytes clear =
      test::WritePngFile(test::FlatPicture(2, 2, test::PngLayout::Rgba, 8, {1, 2, 3, 0}));
  ASSERT_TRUE(DecodeTile(clear, image, error)) << error;
  ASSERT_FALSE(image.alpha.empty());
  const Bytes opaque = EncodePng(Gradient(2, 2).data(), 2, 2);
  ASSERT_TRUE(DecodeTile(opaque, image, error)) << error;
  EXPECT_TRUE(image.alpha.empty());
  const Bytes jpeg = EncodeJpeg(Gradient(2, 2).data(), 2, 2, 90, JpegColour::YCbCr);
  ASSERT_TRUE(DecodeTile(clear, image, error)) << error;
  ASSERT_TRUE(DecodeTile(jpeg, image, error)) << error;
  EXPECT_TRUE(image.alpha.empty());
}

// The pixels GDAL's PNG driver reads from a file, interleaved as given.
Bytes ReadWithGdal(const Bytes& file, int& width, int& height, int& bands) {
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
  const std::string name =
      "/vsimem/encoder_test_" + std::to_string(reinterpret_cast<std::uintptr_t>(&file)) + ".png";
  VSILFILE* mem = VSIFileFromMemBuffer(name.c_str(), const_cast<GByte*>(file.data()),
                                       static_cast<vsi_l_offset>(file.size()), FALSE);
  VSIFCloseL(mem);
  Bytes pixels;
  GDALDataset* dataset = GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (dataset != nullptr) {
    width = dataset->GetRasterXSize();
    height = dataset->GetRasterYSize();
    bands = dataset->GetRasterCount();
    pixels.resize(static_cast<std::size_t>(width) * height * bands);
    int bandMap[4] = {1, 2, 3, 4};
    if (bands > 4 ||
        dataset->RasterIO(GF_Read, 0, 0, width, height, pixels.data(), width, height, GDT_Byte,
                          bands, bandMap, bands, GSpacing{bands} * width, 1, nullptr) != CE_None) {
      pixels.clear();
    }
    GDALClose(dataset);
  }
  VSIUnlink(name.c_str());
  return pixels;
}

// 2 x 2 of the synthetic sat tiles as the tools receive them: photographic
// through the provider's JPEG, or flat as drawn.
Bytes SyntheticMap(SyntheticTexture texture) {
  Bytes map(std::size_t{512} * 512 * 3);
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      Bytes tile = RenderSyntheticTile(
          host::TileQuery{(100 + tx) * 1024, 5800000 - ty * 1024, 1024, '1'}, texture);
      if (texture == SyntheticTexture::Photo) {
        DecodedImage decoded;
        std::string error;
        EXPECT_TRUE(
            DecodeTile(EncodeJpeg(tile.data(), 256, 256, 88, JpegColour::YCbCr), decoded, error));
        tile = decoded.pixels;
      }
      for (int r = 0; r < 256; ++r) {
        std::memcpy(&map[((ty * 256 + r) * std::size_t{512} + tx * 256) * 3], &tile[r * 256 * 3],
                    256 * 3);
      }
    }
  }
  return map;
}

// RGB with an alpha of every value beside it.
Bytes WithAlpha(const Bytes& rgb) {
  Bytes rgba;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgba.insert(rgba.end(), rgb.begin() + i, rgb.begin() + i + 3);
    rgba.push_back(static_cast<std::uint8_t>(i * 37 / 3 % 256));
  }
  return rgba;
}

struct EncoderImage {
  const char* name;
  int width, height, channels;
  Bytes pixels;
};

// The encoder, at each filter and a spread of levels, on the images both
// tools write and on noise: every file decodes, with libpng and with GDAL,
// to exactly the pixels it was given, and the same pixels give the same
// file.
TEST(PngEncoder, EveryImageDecodesToItsPixelsWithLibpngAndGdal) {
  const Bytes photo = SyntheticMap(SyntheticTexture::Photo);
  const Bytes flat = SyntheticMap(SyntheticTexture::Flat);
  const std::vector<EncoderImage> images = {
      {"photographic", 512, 512, 3, photo},
      {"photographic with alpha", 512, 512, 4, WithAlpha(photo)},
      {"flat", 512, 512, 3, flat},
      {"flat with alpha", 512, 512, 4, WithAlpha(flat)},
      {"one pixel", 1, 1, 3, {200, 100, 50}},
      {"one pixel with alpha", 1, 1, 4, {200, 100, 50, 7}},
      {"1 x N", 1, 300, 3, Gradient(1, 300)},
      {"N x 1", 300, 1, 3, Gradient(300, 1)},
      {"N x 1 with alpha", 300, 1, 4, WithAlpha(Gradient(300, 1))},
      {"odd edges", 37, 11, 3, Gradient(37, 11)},
      {"noise", 300, 200, 3, NoiseBytes(300 * 200 * 3)},
      {"noise with alpha", 300, 200, 4, NoiseBytes(300 * 200 * 4)},
  };
  const PngEncoding encodings[] = {{1, PngFilter::Up},       {6, PngFilter::Adaptive},
                                   {9, PngFilter::Adaptive}, {0, PngFilter::Adaptive},
                                   {4, PngFilter::Up},       {1, PngFilter::Adaptive}};
  for (const EncoderImage& image : images) {
    for (const PngEncoding& encoding : encodings) {
      SCOPED_TRACE(std::string(image.name) + ", level " + std::to_string(encoding.level) +
                   (encoding.filter == PngFilter::Up ? ", up" : ", adaptive"));
      const Bytes file = EncodePngDeflated(image.pixels.data(), image.width, image.height,
                                           image.channels, encoding);
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(EncodePngDeflated(image.pixels.data(), image.width, image.height, image.channels,
                                  encoding),
                file);

      DecodedImage decoded;
      std::string error;
      ASSERT_TRUE(DecodePng(file.data(), file.size(), decoded, error)) << error;
      ASSERT_EQ(decoded.width, image.width);
      ASSERT_EQ(decoded.height, image.height);
      Bytes rgb, alpha;
      for (std::size_t i = 0; i < image.pixels.size(); i += image.channels) {
        rgb.insert(rgb.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
        if (image.channels == 4) alpha.push_back(image.pixels[i + 3]);
      }
      EXPECT_EQ(decoded.pixels, rgb);
      EXPECT_EQ(decoded.alpha, alpha);

      int width = 0, height = 0, bands = 0;
      EXPECT_EQ(ReadWithGdal(file, width, height, bands), image.pixels);
      EXPECT_EQ(width, image.width);
      EXPECT_EQ(height, image.height);
      EXPECT_EQ(bands, image.channels);
    }
  }
}

TEST(PngEncoder, RefusesWhatIsNoImage) {
  const Bytes pixels = Gradient(4, 4);
  EXPECT_TRUE(EncodePngDeflated(pixels.data(), 0, 4, 3, {}).empty());
  EXPECT_TRUE(EncodePngDeflated(pixels.data(), 4, -1, 3, {}).empty());
  EXPECT_TRUE(EncodePngDeflated(pixels.data(), 4, 4, 2, {}).empty());
  EXPECT_TRUE(EncodePngDeflated(nullptr, 4, 4, 3, {}).empty());
  EXPECT_TRUE(EncodePngDeflated(pixels.data(), 4, 4, 3, PngEncoding{13, PngFilter::Up}).empty());
}

// Row by row, as velkor-render reads its stage: the same file as from the
// whole image, and nothing once a row cannot be read.
TEST(PngEncoder, RowsGiveTheSameFileAndAFailedRowGivesNone) {
  const Bytes pixels = Gradient(37, 11);
  const auto rows = [&](int failAt) {
    return EncodePngDeflatedRows(37, 11, 3,
                                 [&](int y, std::uint8_t* row) {
                                   std::memcpy(row, &pixels[std::size_t{37} * 3 * y], 37 * 3);
                                   return y != failAt;
                                 },
                                 {});
  };
  EXPECT_EQ(rows(-1), EncodePngDeflated(pixels.data(), 37, 11, 3, {}));
  EXPECT_TRUE(rows(5).empty());
}

// The provider's blank aerial colour must reach the plug-in exactly, or its
// blank test never fires; a luma/chroma JPEG shifts it by a unit.
TEST(JpegCodec, FlatColourSurvivesInRgbAtFullQuality) {
  Bytes pixels(256 * 256 * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = 0x32;
    pixels[i + 1] = 0x00;
    pixels[i + 2] = 0x00;
  }
  const Bytes file = EncodeJpeg(pixels.data(), 256, 256, 100, JpegColour::Rgb);
  DecodedImage image;
  std::string error;
  ASSERT_EQ(SniffFormat(file), FileFormat::Jpeg);
  ASSERT_TRUE(DecodeTile(file, image, error)) << error;
  EXPECT_EQ(image.pixels, pixels);
}

TEST(JpegCodec, LossyRoundTripStaysClose) {
  const Bytes pixels = RenderSyntheticTile(host::TileQuery{0, 5000000, 1024, '1'});
  const Bytes file = EncodeJpeg(pixels.data(), 256, 256, 88, JpegColour::YCbCr);
  DecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodeTile(file, image, error)) << error;
  ASSERT_EQ(image.pixels.size(), pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) sum += std::abs(image.pixels[i] - pixels[i]);
  EXPECT_LT(sum / pixels.size(), 6.0);
}

// Every way a download can fail to be a tile; each must be refused, not
// decoded into grey or garbage.
TEST(TileDecoder, RefusesWhatIsNoWholeImage) {
  const Bytes pixels = Gradient(64, 64);
  const Bytes png = EncodePng(pixels.data(), 64, 64);
  const Bytes jpeg = EncodeJpeg(pixels.data(), 64, 64, 90, JpegColour::YCbCr);
  const std::string html = "<html><body>busy</body></html>";
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"html", Bytes(html.begin(), html.end())},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"png cut in half", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"png without its end chunk", Bytes(png.begin(), png.end() - 12)},
      {"jpeg cut in half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"jpeg header only", Bytes(jpeg.begin(), jpeg.begin() + 3)},
  };
  for (const Case& c : cases) {
    DecodedImage image;
    std::string error;
    EXPECT_FALSE(DecodeTile(c.file, image, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

class PlaceholderFile : public ::testing::TestWithParam<std::tuple<FileFormat, std::uint32_t>> {};

// What the plug-in tests: the exact size and the editor's name wholly within
// bytes 0 to 1022. What the host needs: a whole 256 x 256 image.
TEST_P(PlaceholderFile, HasTheProviderSignatureAndDecodes) {
  const auto [format, size] = GetParam();
  const Bytes file = MakePlaceholderFile(format, size);
  ASSERT_EQ(file.size(), size);
  EXPECT_EQ(SniffFormat(file), format);
  const std::string head(file.begin(), file.begin() + 1023);
  EXPECT_NE(head.find("Photoshop"), std::string::npos);

  DecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodeTile(file, image, error)) << error;
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 256);
  // Grey, not white: white in a result then proves the plug-in painted it.
  EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(),
                          [](std::uint8_t v) { return v > 0xB0 && v < 0xE0; }));
}

INSTANTIATE_TEST_SUITE_P(AllSizes, PlaceholderFile,
                         ::testing::Combine(::testing::Values(FileFormat::Png, FileFormat::Jpeg),
                                            ::testing::ValuesIn(kPlaceholderSizes)));

TEST(PlaceholderFileSize, TooSmallForThePictureGivesNothing) {
  EXPECT_TRUE(MakePlaceholderFile(FileFormat::Png, 100).empty());
  EXPECT_TRUE(MakePlaceholderFile(FileFormat::Jpeg, 100).empty());
}

}  // namespace
}  // namespace velkor::host
