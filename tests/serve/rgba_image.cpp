/*
 * Decodes a PNG held in memory into RGBA bytes with libpng's simplified API; a failure at either
 * step gives an empty Rgba of width 0.
 */
#include "rgba_image.h"

#include <png.h>

namespace velkor::serve::test {

Rgba DecodeRgba(const std::string& png) {
  Rgba out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer from it: four bytes per pixel,
  // whatever the file holds.
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

}  // namespace velkor::serve::test
