#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor::host {

// A composed image as the host received it, 3 bytes per pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Binary PPM: any image viewer shows it, and the bytes stay exactly as the
// plug-in wrote them (channel order included).
bool WriteImage(const std::string& path, const Image& image);
std::optional<Image> ReadImage(const std::string& path);

// One line per URL.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);
std::optional<std::vector<std::string>> ReadLines(const std::string& path);

// Byte-by-byte comparison of two pixel arrays of the same size.
struct ByteDifferences {
  std::size_t compared = 0;
  std::size_t byOne = 0;   // the two values differ by exactly 1
  std::size_t byMore = 0;  // by 2 or more
};
ByteDifferences CompareBytes(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b);

}  // namespace velkor::host
