/*
 * Builds PNG files in memory through libpng. Both public writers lay their samples out as packed
 * bytes, make one pointer per row into them and hand these to Write, which appends the encoded
 * file to a Bytes buffer. Write reports a libpng error as false, and the writers turn that into an
 * exception once libpng's frames are gone.
 */
#include "png_files.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace velkor::host::test {

namespace {

// A layout added to the enum needs a case here and in ColourType; without one it gets 0 channels
// and colour type 0, which is PNG's grey.
int Channels(PngLayout layout) {
  switch (layout) {
    case PngLayout::Grey:
      return 1;
    case PngLayout::GreyAlpha:
      return 2;
    case PngLayout::Rgb:
      return 3;
    case PngLayout::Rgba:
      return 4;
  }
  return 0;
}

int ColourType(PngLayout layout) {
  switch (layout) {
    case PngLayout::Grey:
      return PNG_COLOR_TYPE_GRAY;
    case PngLayout::GreyAlpha:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PngLayout::Rgb:
      return PNG_COLOR_TYPE_RGB;
    case PngLayout::Rgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return 0;
}

// libpng calls this for each piece of output, with the Bytes that png_set_write_fn was given as
// its io pointer.
void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Append keeps nothing back, so there is nothing to flush. A null in its place would select
// libpng's default, which takes the io pointer for a FILE*.
void Flush(png_structp) {}

// rows must outlive the call; a libpng error leaves through longjmp to the
// one frame that holds nothing with a destructor.
bool Write(Bytes& out, int width, int height, int colourType, int bitDepth, bool interlaced,
           const std::vector<png_bytep>& rows, const std::vector<png_color>& palette,
           const std::vector<png_byte>& alphas) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error in any libpng call below comes back here with a nonzero setjmp. png and info do not
  // change after it, so their values still hold for the clean-up. When creation failed, the null
  // info skips setjmp, which would need a valid png. On failure out may hold part of a file.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, &Append, &Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bitDepth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // The list may be shorter than the palette, as readers take the entries past its end as
    // opaque; for a wholly opaque palette it is empty and no chunk is written.
    if (!alphas.empty())
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_write_info(png, info);
  // png_write_image makes all the Adam7 passes itself, so rows are the full picture's either way.
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Bytes WritePngFile(const PngPicture& picture) {
  const int channels = Channels(picture.layout);
  const std::size_t rowSamples = static_cast<std::size_t>(picture.width) * channels;
  const std::size_t sampleBytes = picture.bitDepth == 16 ? 2 : 1;
  // A 2 x 3 Rgb picture has 6 samples a row and needs 18 in all; at 16 bits they fill 36 bytes,
  // with rows 12 bytes apart.
  if (picture.samples.size() != rowSamples * picture.height)
    throw std::invalid_argument("the samples do not fill the picture");
  // PNG's samples are big-endian.
  std::vector<png_byte> bytes(picture.samples.size() * sampleBytes);
  for (std::size_t i = 0; i < picture.samples.size(); ++i) {
    if (sampleBytes == 2) {
      // 0x1234 is written as 0x12, 0x34.
      bytes[2 * i] = static_cast<png_byte>(picture.samples[i] >> 8);
      bytes[2 * i + 1] = static_cast<png_byte>(picture.samples[i] & 0xFF);
    } else {
      bytes[i] = static_cast<png_byte>(picture.samples[i]);
    }
  }
  std::vector<png_bytep> rows(picture.height);
  for (int y = 0; y < picture.height; ++y) rows[y] = bytes.data() + y * rowSamples * sampleBytes;
  Bytes out;
  if (!Write(out, picture.width, picture.height, ColourType(picture.layout), picture.bitDepth,
             picture.interlaced, rows, {}, {}))
    throw std::runtime_error("libpng could not write the picture");
  return out;
}

Bytes WritePalettePngFile(int width, int height, const std::vector<std::uint8_t>& rgbaPalette,
                          const std::vector<std::uint8_t>& indexes) {
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  // Takes whole groups of four only: 10 bytes give two colours and the last two bytes are dropped.
  for (std::size_t i = 0; i + 3 < rgbaPalette.size(); i += 4) {
    palette.push_back(png_color{rgbaPalette[i], rgbaPalette[i + 1], rgbaPalette[i + 2]});
    alphas.push_back(rgbaPalette[i + 3]);
  }
  // The transparency chunk ends at the last entry that is not opaque.
  while (!alphas.empty() && alphas.back() == 0xFF) alphas.pop_back();
  // A mutable copy, since libpng's row pointers are not const. The caller must pass width * height
  // indexes, row by row without padding.
  std::vector<png_byte> bytes(indexes.begin(), indexes.end());
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = bytes.data() + static_cast<std::size_t>(y) * width;
  Bytes out;
  if (!Write(out, width, height, PNG_COLOR_TYPE_PALETTE, 8, false, rows, palette, alphas))
    throw std::runtime_error("libpng could not write the palette picture");
  return out;
}

PngPicture FlatPicture(int width, int height, PngLayout layout, int bitDepth,
                       const std::vector<std::uint16_t>& pixel) {
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.layout = layout;
  picture.bitDepth = bitDepth;
  // pixel needs one entry per channel of the layout, or WritePngFile throws on the sample count: 2
  // x 2 in Rgba takes 4 entries and gives 16 samples.
  for (int i = 0; i < width * height; ++i)
    picture.samples.insert(picture.samples.end(), pixel.begin(), pixel.end());
  return picture;
}

}  // namespace velkor::host::test
