// PNG files of every layout a provider may send, written with libpng's own
// writer, for the decoder's tests and the loopback tile server.
#pragma once

#include <cstdint>
#include <vector>

#include "host/codecs/image.h"

namespace velkor::host::test {

enum class PngLayout { Grey, GreyAlpha, Rgb, Rgba };

struct PngPicture {
  int width = 0;
  int height = 0;
  PngLayout layout = PngLayout::Rgb;
  int bitDepth = 8;  // 8 or 16
  // Channels of each pixel in the layout's order, rows top first; each
  // sample below 2^bitDepth.
  std::vector<std::uint16_t> samples;
  bool interlaced = false;
};

Bytes WritePngFile(const PngPicture& picture);

// A palette PNG: up to 256 colours as R, G, B, A (an alpha below 255 goes
// into the file's transparency chunk), one index a pixel.
Bytes WritePalettePngFile(int width, int height, const std::vector<std::uint8_t>& rgbaPalette,
                          const std::vector<std::uint8_t>& indexes);

// A width x height picture of one colour in the layout's channels.
PngPicture FlatPicture(int width, int height, PngLayout layout, int bitDepth,
                       const std::vector<std::uint16_t>& pixel);

}  // namespace velkor::host::test
