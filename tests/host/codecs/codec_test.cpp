// The host's decoders and the synthetic service's encoders, including the
// placeholder files the plug-in must recognise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_codec.h"
#include "host/codecs/tile_decoder.h"
#include "host/sources/placeholder_file.h"
#include "host/sources/synthetic_imagery.h"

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
