#include "host/codecs/tile_decoder.h"

#include <algorithm>
#include <iterator>

#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_codec.h"

namespace velkor::host {

namespace {

constexpr std::uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kJpegMagic[] = {0xFF, 0xD8, 0xFF};  // start of image, then a marker

template <std::size_t N>
bool StartsWith(const Bytes& file, const std::uint8_t (&magic)[N]) {
  return file.size() >= N && std::equal(std::begin(magic), std::end(magic), file.begin());
}

constexpr unsigned kOpaque = 0xFF;

// A provider's transparent pixels have nothing to show: white, as a missing
// tile reaches the plug-in, and 0 in the alpha so that the output is clear
// there. A partly transparent one is shown over white, the colour of the
// provider's own placeholders, and counts as data.
void SettleAlpha(DecodedImage& image) {
  if (image.alpha.empty()) return;
  bool anyClear = false;
  for (std::size_t i = 0; i < image.alpha.size(); ++i) {
    const unsigned a = image.alpha[i];
    if (a == kOpaque) continue;
    std::uint8_t* rgb = &image.pixels[3 * i];
    for (int c = 0; c < 3; ++c) {
      rgb[c] = static_cast<std::uint8_t>((rgb[c] * a + 0xFF * (kOpaque - a) + 127) / kOpaque);
    }
    anyClear |= a == 0;
    image.alpha[i] = a == 0 ? 0 : kOpaque;
  }
  if (!anyClear) image.alpha.clear();
}

}  // namespace

FileFormat SniffFormat(const Bytes& file) {
  if (StartsWith(file, kPngMagic)) return FileFormat::Png;
  if (StartsWith(file, kJpegMagic)) return FileFormat::Jpeg;
  return FileFormat::Unknown;
}

bool DecodeTile(const Bytes& file, DecodedImage& out, std::string& error) {
  switch (SniffFormat(file)) {
    case FileFormat::Png:
      if (!DecodePng(file.data(), file.size(), out, error)) return false;
      SettleAlpha(out);
      return true;
    case FileFormat::Jpeg:
      out.alpha.clear();
      return DecodeJpeg(file.data(), file.size(), out, error);
    case FileFormat::Unknown:
      break;
  }
  error = "not a JPEG or PNG image (" + std::to_string(file.size()) + " bytes)";
  return false;
}

}  // namespace velkor::host
