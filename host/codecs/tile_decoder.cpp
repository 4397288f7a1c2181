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

}  // namespace

FileFormat SniffFormat(const Bytes& file) {
  if (StartsWith(file, kPngMagic)) return FileFormat::Png;
  if (StartsWith(file, kJpegMagic)) return FileFormat::Jpeg;
  return FileFormat::Unknown;
}

bool DecodeTile(const Bytes& file, DecodedImage& out, std::string& error) {
  switch (SniffFormat(file)) {
    case FileFormat::Png:
      return DecodePng(file.data(), file.size(), out, error);
    case FileFormat::Jpeg:
      return DecodeJpeg(file.data(), file.size(), out, error);
    case FileFormat::Unknown:
      break;
  }
  error = "not a JPEG or PNG image (" + std::to_string(file.size()) + " bytes)";
  return false;
}

}  // namespace velkor::host
