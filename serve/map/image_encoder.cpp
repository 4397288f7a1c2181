#include "serve/map/image_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <vector>

#include "host/codecs/jpeg_codec.h"

namespace velkor::serve {

namespace {

constexpr int kJpegQuality = 90;

void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<host::Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

}  // namespace

host::Bytes EncodeMapPng(const std::uint8_t* pixels, int width, int height, int channels) {
  host::Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &AppendToBytes, &NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The fastest level with the one cheap filter that still pays on imagery:
  // a map client wants the image now, not the smallest file.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  const std::size_t stride = std::size_t{1} * width * channels;
  for (int r = 0; r < height; ++r) {
    rows[static_cast<std::size_t>(r)] = const_cast<png_bytep>(pixels + stride * r);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

host::Bytes EncodeMapJpeg(const std::uint8_t* rgb, int width, int height) {
  return host::EncodeJpeg(rgb, width, height, kJpegQuality, host::JpegColour::YCbCr);
}

}  // namespace velkor::serve
