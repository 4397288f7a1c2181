#include "serve/map/image_encoder.h"

#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_encoder.h"

namespace velkor::serve {

namespace {

constexpr int kJpegQuality = 90;
// The fastest level (ISA-L's single pass), with the filter against the row
// above: a map client wants the image now, not the smallest file, and this
// one is about as small as zlib's fastest level behind libpng's filters, and
// far quicker.
constexpr int kPngLevel = 1;

}  // namespace

host::Bytes EncodeMapPng(const std::uint8_t* pixels, int width, int height, int channels) {
  return host::EncodePngDeflated(pixels, width, height, channels,
                                 host::PngEncoding{kPngLevel, host::PngFilter::Up});
}

host::Bytes EncodeMapJpeg(const std::uint8_t* rgb, int width, int height) {
  return host::EncodeJpeg(rgb, width, height, kJpegQuality, host::JpegColour::YCbCr);
}

}  // namespace velkor::serve
