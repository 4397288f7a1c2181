#include "host/codecs/png_codec.h"

#include <png.h>

namespace velkor::host {

Bytes EncodePng(const std::uint8_t* rgb, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call only measures.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb, 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  Bytes file(size);
  if (!png_image_write_to_memory(&image, file.data(), &size, 0, rgb, 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  file.resize(size);
  return file;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    error = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxDecodedEdgePx ||
      image.height > kMaxDecodedEdgePx) {
    error = "PNG of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " pixels is out of range";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    error = std::string("corrupt PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels = std::move(pixels);
  return true;
}

}  // namespace velkor::host
