/*
 * Encodes an image as PNG in memory, builds the world and projection texts from its bounds and
 * size, then writes the three files side by side. The image goes first, and a failed write stops
 * the ones after it but leaves earlier files on disk.
 */
#include "render/outputs/georef_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "render/codecs/png_codec.h"

namespace velkor::render {

namespace {

bool WriteFile(const std::string& path, const void* data, std::size_t size, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffer, so a late write failure still shows in the stream's state tested
  // next.
  if (out) out.close();
  if (!out) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string SiblingPath(const std::string& pngPath, const char* extension) {
  // Drops exactly four characters, so the path must end in a dot and three letters: a/b.png with
  // .pgw gives a/b.pgw.
  return pngPath.substr(0, pngPath.size() - 4) + extension;
}

std::string WorldFileText(const GeoRect& rect, int width, int height) {
  std::ostringstream text;
  // Keeps the decimal point a dot whatever the global locale.
  text.imbue(std::locale::classic());
  text.precision(std::numeric_limits<double>::max_digits10);
  // Both sizes must be at least 2, as the divisor counts steps between pixel centres: 10 to 11
  // degrees over 101 pixels gives 0.01.
  text << (rect.east - rect.west) / (width - 1) << '\n'      // pixel width
       << 0.0 << '\n'                                        // row rotation
       << 0.0 << '\n'                                        // column rotation
       << -(rect.north - rect.south) / (height - 1) << '\n'  // pixel height, rows go south
       << rect.west << '\n'                                  // centre of pixel (0, 0)
       << rect.north << '\n';
  return text.str();
}

std::string PrjText() {
  return "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
         "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]\n";
}

bool WriteGeoreferencedPng(const std::string& pngPath, const DecodedImage& image,
                           const GeoRect& rect, std::string& error) {
  const Bytes png = EncodePng(image.pixels.data(), image.width, image.height);
  // Empty bytes mean encoding failed; no file has been touched yet.
  if (png.empty()) {
    error = "cannot encode the PNG";
    return false;
  }
  const std::string world = WorldFileText(rect, image.width, image.height);
  const std::string prj = PrjText();
  return WriteFile(pngPath, png.data(), png.size(), error) &&
         WriteFile(SiblingPath(pngPath, ".pgw"), world.data(), world.size(), error) &&
         WriteFile(SiblingPath(pngPath, ".prj"), prj.data(), prj.size(), error);
}

}  // namespace velkor::render
