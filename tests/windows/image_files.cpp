/*
 * Saves images and text lines to disk, reads them back, and counts how far two pixel arrays
 * differ. Both readers return nullopt when the file can't be opened, and both writers report the
 * stream's state. The streams are binary throughout, so no newline translation alters the bytes.
 */
#include "image_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace velkor::host {

bool WriteImage(const std::string& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
  return static_cast<bool>(out);
}

std::optional<Image> ReadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxValue = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maxValue;
  if (!in || magic != "P6" || maxValue != 255) return std::nullopt;
  in.get();  // the one whitespace byte before the pixels
  // Widening the first factor keeps the product out of 32-bit arithmetic where size_t is 64 bits.
  image.pixels.resize(std::size_t{image.width} * image.height * 3);
  in.read(reinterpret_cast<char*>(image.pixels.data()),
          static_cast<std::streamsize>(image.pixels.size()));
  if (in.gcount() != static_cast<std::streamsize>(image.pixels.size())) return std::nullopt;
  return image;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
  return static_cast<bool>(out);
}

// An empty file gives an empty list, not nullopt, and a last line without a newline still counts.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Bytes past the end of the shorter array are ignored. {10, 20, 30} against {10, 21, 33} gives
// compared 3, byOne 1 and byMore 1.
ByteDifferences CompareBytes(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  ByteDifferences d;
  d.compared = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < d.compared; ++i) {
    const int delta = std::abs(int{a[i]} - int{b[i]});
    if (delta == 1) ++d.byOne;
    if (delta > 1) ++d.byMore;
  }
  return d;
}

}  // namespace velkor::host
