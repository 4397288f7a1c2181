// JPEG through libjpeg-turbo, always as 8-bit RGB.
#pragma once

#include <cstddef>
#include <string>

#include "host/codecs/image.h"

namespace velkor::host {

enum class JpegColour {
  // The usual luma/chroma file with subsampled chroma: small, lossy.
  YCbCr,
  // Stored as R, G, B without a colour transform. At quality 100 a flat
  // colour survives exactly, which a luma/chroma round trip does not.
  Rgb,
};

// rgb holds width x height x 3 bytes; quality 1 to 100. Empty on failure.
Bytes EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality, JpegColour colour);

// Any baseline or progressive JPEG to 8-bit RGB. Damage that libjpeg would
// paper over with grey (a truncated file, stray bytes) also fails: a tile the
// provider did not send whole is not one to show.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out, std::string& error);

}  // namespace velkor::host
