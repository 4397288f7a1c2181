/*
 * Interleaves separate colour and alpha bytes into a new RGBA buffer, one pixel at a time.
 */
#include "render/outputs/band_pixels.h"

#include <cstddef>

namespace velkor::render {

host::Bytes WithAlpha(const host::Bytes& rgb, const host::Bytes& alpha) {
  const std::size_t pixels = rgb.size() / 3;
  host::Bytes rgba(4 * pixels);
  const std::uint8_t* in = rgb.data();
  std::uint8_t* out = rgba.data();
  // Any alpha whose size differs from the pixel count is ignored, which also keeps alpha[i] within
  // bounds.
  const bool opaque = alpha.size() != pixels;
  for (std::size_t i = 0; i < pixels; ++i) {
    out[4 * i] = in[3 * i];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + 2];
    out[4 * i + 3] = opaque ? 0xFF : alpha[i];
  }
  return rgba;
}

}  // namespace velkor::render
