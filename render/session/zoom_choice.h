// Which provider zoom suits an output image when the user names none.
#pragma once

#include <cstdint>

#include "render/session/geo_rect.h"
#include "render/sources/provider_zooms.h"

namespace velkor::render {

struct ZoomChoice {
  int zoom = 0;
  double tileMetresPerPixel = 0;    // of the provider's tiles at zoom
  double outputMetresPerPixel = 0;  // of the requested image, in zone 33 grid metres
};

// Ground distance between neighbouring output pixels: pixel 0 samples west or
// north and the last one east or south, so a row of W pixels has W - 1 steps.
// Measured at the rectangle's centre, in zone 33 grid metres (ground metres
// times the projection's scale there), the unit of the provider's tiles.
// The two axes are averaged geometrically. width and height must be >= 2.
double OutputMetresPerPixel(const GeoRect& rect, int width, int height);

// The zoom whose tile metres per pixel lie nearest the output's, by ratio;
// between two equally near zooms the finer one.
ZoomChoice ChooseZoom(const GeoRect& rect, int width, int height);

}  // namespace velkor::render
