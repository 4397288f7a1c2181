#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugin/velkor_data.h"
#include "request_head.h"
#include "synthetic_tiles.h"

namespace velkor::testing {

// A request head: the rectangle sampled from (west, north) in the first
// pixel to (east, south) in the last.
inline DataRequestRecord Head(double west, double north, double east, double south,
                              std::uint32_t width, std::uint32_t height, std::int32_t zoom = 12) {
  return RequestHead(0, zoom, width, height, {west, south, east, north});
}

// One sample at the grid position (x, y) on a grid whose pixels are the
// coordinates themselves.
inline DataRequestRecord SampleAt(double x, double y) { return Head(x, y, x, y, 1, 1); }

// Position tiles whose third byte tells the tiles apart also after
// interpolation: 40, 80, 120, ... for tile 0, 1, 2, ...
inline std::vector<std::vector<std::uint8_t>> MarkedTiles(int count) {
  std::vector<std::vector<std::uint8_t>> tiles;
  for (int k = 0; k < count; ++k) {
    std::vector<std::uint8_t> tile = PositionTile(static_cast<std::uint8_t>(k));
    for (std::size_t i = 2; i < tile.size(); i += 3)
      tile[i] = static_cast<std::uint8_t>(40 * (k + 1));
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

// Raw-file records that hold nothing: the compositor must not look at them.
inline std::vector<std::vector<std::uint8_t>> EmptyFiles(int count) {
  return std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(count));
}

// An image whose fields all differ from zero, to show a call left it alone.
inline ImageBuffer SentinelImage() {
  static std::uint8_t byte = 0;
  return ImageBuffer{&byte, 7, 8, 9, 10, 11};
}

inline ::testing::AssertionResult SameFields(const ImageBuffer& a, const ImageBuffer& b) {
  if (a.data == b.data && a.size == b.size && a.width == b.width && a.height == b.height &&
      a.bytesPerPixel == b.bytesPerPixel && a.spare == b.spare) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "image {" << static_cast<const void*>(a.data) << ", " << a.size << ", " << a.width
         << ", " << a.height << ", " << a.bytesPerPixel << ", " << a.spare << "} vs {"
         << static_cast<const void*>(b.data) << ", " << b.size << ", " << b.width << ", "
         << b.height << ", " << b.bytesPerPixel << ", " << b.spare << "}";
}

// Owns a result image's pixels the way the dispatcher does.
struct OwnedImage {
  ImageBuffer image{};
  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { delete[] image.data; }
  std::vector<std::uint8_t> Bytes() const {
    return image.data == nullptr ? std::vector<std::uint8_t>{}
                                 : std::vector<std::uint8_t>(image.data, image.data + image.size);
  }
};

}  // namespace velkor::testing
