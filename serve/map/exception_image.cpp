/*
 * Builds an error picture in memory and hands it to the map encoders. The pixel buffer is first
 * filled with the background; for the in-image style the message is wrapped, drawn into a separate
 * palette image, and its inked pixels are then stamped into the buffer. Nothing is written to the
 * buffer through GD itself.
 */
#include "serve/map/exception_image.h"

#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "serve/map/image_encoder.h"

namespace velkor::serve {

namespace {

constexpr int kMargin = 2;

// The message cut into lines of at most `columns` characters, at spaces
// where it can be; as many as `rows` allow.
std::vector<std::string> Lines(const std::string& message, int columns, int rows) {
  // Needs columns above zero, or no text would be consumed; the caller checks this.
  std::vector<std::string> lines;
  std::string rest = message;
  while (!rest.empty() && static_cast<int>(lines.size()) < rows) {
    std::size_t take = std::min(rest.size(), static_cast<std::size_t>(columns));
    if (take < rest.size()) {
      // The search includes the character just past the limit, so a word ending exactly there
      // stays whole: "tile not found" at 8 columns gives "tile not", at 7 "tile". A space at index
      // 0 is refused, since cutting there would take nothing.
      const std::size_t space = rest.rfind(' ', take);
      if (space != std::string::npos && space > 0) take = space;
    }
    lines.push_back(rest.substr(0, take));
    rest.erase(0, take);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  }
  return lines;
}

}  // namespace

host::Bytes ExceptionImage(const ExceptionCanvas& canvas, const std::string& message) {
  const int w = canvas.width, h = canvas.height;
  const std::size_t count = std::size_t{1} * w * h;
  // JPEG has no alpha, so a transparent request in that format still gets three channels, as its
  // encoder expects.
  const bool alpha = canvas.transparent && canvas.format == ImageFormat::Png;
  const int channels = alpha ? 4 : 3;
  host::Bytes pixels(channels * count);
  for (std::size_t p = 0; p < count; ++p) {
    std::copy(canvas.background.begin(), canvas.background.end(), &pixels[channels * p]);
    if (alpha) pixels[channels * p + 3] = 0;
  }

  if (canvas.style == ExceptionStyle::InImage) {
    const gdFontPtr font = gdFontGetSmall();
    const int columns = (w - 2 * kMargin) / font->w;
    const int rows = (h - 2 * kMargin) / font->h;
    if (columns > 0 && rows > 0) {
      // The text drawn white on black in a scratch image: a mask.
      const std::unique_ptr<gdImage, decltype(&gdImageDestroy)> mask(gdImageCreate(w, h),
                                                                     &gdImageDestroy);
      if (!mask) return {};
      // The first colour allocated in a palette image becomes its background, so black must come
      // before the ink.
      gdImageColorAllocate(mask.get(), 0, 0, 0);
      const int ink = gdImageColorAllocate(mask.get(), 255, 255, 255);
      int y = kMargin;
      for (std::string& line : Lines(message, columns, rows)) {
        gdImageString(mask.get(), font, kMargin, y, reinterpret_cast<unsigned char*>(line.data()),
                      ink);
        y += font->h;
      }
      // Black text, or white over a dark background.
      const int luma =
          299 * canvas.background[0] + 587 * canvas.background[1] + 114 * canvas.background[2];
      // The weights add up to 1000, so the threshold is mid-grey, 128. Pure red gives 76245 and
      // takes white text; white gives 255000 and takes black.
      const std::uint8_t text = luma < 128000 ? 255 : 0;
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
          if (gdImagePalettePixel(mask.get(), c, r) != ink) continue;
          std::uint8_t* px = &pixels[channels * (std::size_t{1} * r * w + c)];
          px[0] = px[1] = px[2] = text;
          if (alpha) px[3] = 255;
        }
      }
    }
  }
  return canvas.format == ImageFormat::Png ? EncodeMapPng(pixels.data(), w, h, channels)
                                           : EncodeMapJpeg(pixels.data(), w, h);
}

}  // namespace velkor::serve
