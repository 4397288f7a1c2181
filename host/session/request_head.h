// The head of a request as a host fills it: the rest of the record zero.
#pragma once

#include <cstdint>

#include "plugin/velkor_data.h"
#include "host/session/geo_rect.h"

namespace velkor::host {

// rect holds the centres of the first and the last pixel.
inline DataRequestRecord MakeRequestHead(std::int32_t layerId, int zoom, const GeoRect& rect,
                                         int width, int height) {
  DataRequestRecord head{};
  head.zoom = zoom;
  head.layerId = layerId;
  head.width = static_cast<std::uint32_t>(width);
  head.height = static_cast<std::uint32_t>(height);
  head.west = rect.west;
  head.south = rect.south;
  head.east = rect.east;
  head.north = rect.north;
  return head;
}

}  // namespace velkor::host
