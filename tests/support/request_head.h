#pragma once

#include <cstdint>

#include "grid/geo_bounds.h"
#include "plugin/velkor_data.h"

namespace velkor::testing {

// A request head as a host fills it, the rest zero: the image samples
// (west, north) in its first pixel and (east, south) in its last.
inline DataRequestRecord RequestHead(std::int32_t layerId, std::int32_t zoom, std::uint32_t width,
                                     std::uint32_t height, const GeoBounds& bounds) {
  DataRequestRecord head{};
  head.zoom = zoom;
  head.layerId = layerId;
  head.width = width;
  head.height = height;
  head.west = bounds.west;
  head.south = bounds.south;
  head.east = bounds.east;
  head.north = bounds.north;
  return head;
}

// The image record the plug-in hands over when there is no image.
inline bool IsZeroImage(const ImageBuffer& image) {
  return image.data == nullptr && image.size == 0 && image.width == 0 && image.height == 0 &&
         image.bytesPerPixel == 0 && image.spare == 0;
}

}  // namespace velkor::testing
