// Byte buffers and decoded pictures passed between the tool's parts.
#pragma once

#include <cstdint>
#include <vector>

namespace velkor::host {

using Bytes = std::vector<std::uint8_t>;

// Pixels as the host hands them to the plug-in: 3 bytes per pixel in R, G, B
// order, rows top first without padding.
struct DecodedImage {
  int width = 0;
  int height = 0;
  Bytes pixels;
  // One byte a pixel, rows top first; empty when every pixel is opaque.
  // From the tile decoder only 0 (the tile has no data there) and 255.
  Bytes alpha;
};

// Largest edge any decoder accepts: a peer's header must not make the tool
// allocate gigabytes before the first row is read.
constexpr int kMaxDecodedEdgePx = 16384;

}  // namespace velkor::host
