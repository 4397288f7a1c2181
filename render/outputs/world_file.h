// The world file beside a PNG or JPEG (.pgw, .jgw): where its pixels lie.
#pragma once

#include <string>

#include "host/session/geo_rect.h"

namespace velkor::render {

// The six lines of a world file for an image whose pixel (0, 0)
// samples (west, north) and whose last pixel samples (east, south): the
// reference point is the centre of the top-left pixel, and a pixel is
// (east - west) / (width - 1) wide and (north - south) / (height - 1) high.
// Numbers are written to round-trip exactly.
std::string WorldFileText(const host::GeoRect& rect, int width, int height);

}  // namespace velkor::render
