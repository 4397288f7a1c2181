#include "host/codecs/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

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

namespace {

// What libpng's callbacks reach through their pointer: the bytes to read and
// the first error's text. Plain data, since an error leaves through longjmp.
struct ReadState {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  char message[160];
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (count > state->size - state->at) png_error(png, "the file ends early");
  std::memcpy(out, state->data + state->at, count);
  state->at += count;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Between setjmp and a longjmp only plain values change here, and nothing
// whose destructor a longjmp would skip is made: rgba and rows belong to the
// caller. The rows come out as R, G, B, A; hasAlpha says whether the file
// had an alpha of its own.
bool ReadRgba(png_structp png, png_infop info, Bytes& rgba, std::vector<png_bytep>& rows,
              png_uint_32& width, png_uint_32& height, bool& hasAlpha, ReadState& state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state, &ReadFromMemory);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (width > kMaxDecodedEdgePx || height > kMaxDecodedEdgePx) return false;
  const int colourType = png_get_color_type(png, info);
  hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  if (!hasAlpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{4} * width) {
    std::snprintf(state.message, sizeof state.message, "unexpected row layout");
    return false;
  }
  rgba.resize(std::size_t{4} * width * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + std::size_t{4} * width * y;
  png_read_image(png, rows.data());
  // Up to the end chunk: a file cut after its pixels is not whole either.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out, std::string& error) {
  ReadState state{data, size, 0, {}};
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    error = "not a readable PNG: no PNG signature";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &OnError, &OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "not a readable PNG: out of memory";
    return false;
  }
  Bytes rgba;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  bool hasAlpha = false;
  const bool read = ReadRgba(png, info, rgba, rows, width, height, hasAlpha, state);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) {
    const bool pastHeader = width != 0;
    if (width > kMaxDecodedEdgePx || height > kMaxDecodedEdgePx) {
      error = "PNG of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is out of range";
    } else {
      error = std::string(pastHeader ? "corrupt PNG: " : "not a readable PNG: ") + state.message;
    }
    return false;
  }
  const std::size_t pixels = std::size_t{width} * height;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(3 * pixels);
  out.alpha.clear();
  bool opaque = true;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(&out.pixels[3 * i], &rgba[4 * i], 3);
    opaque &= rgba[4 * i + 3] == 0xFF;
  }
  if (hasAlpha && !opaque) {
    out.alpha.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) out.alpha[i] = rgba[4 * i + 3];
  }
  return true;
}

}  // namespace velkor::host
