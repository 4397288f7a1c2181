// A PNG answer of the server's as RGBA, for tests that look at its pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::serve::test {

// Alpha 255 where the file has none.
struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Width 0 if png is no PNG.
Rgba DecodeRgba(const std::string& png);

}  // namespace velkor::serve::test
