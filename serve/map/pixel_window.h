// The part of a request's pixel grid that lies inside the coverage box.
//
// A WMS BBOX gives the outer edges of the image; pixel (i, j) is centred at
// west + (i + 1/2) dx, north - (j + 1/2) dy with dx = (east - west) / width
// and dy = (north - south) / height. The plug-in refuses rectangles that
// leave its coverage, so the server asks it for the pixels whose centres
// lie inside the box, on the request's own grid, and leaves the rest empty.
#pragma once

#include "host/session/geo_rect.h"

namespace velkor::serve {

struct PixelWindow {
  int column = 0, row = 0;  // of the first pixel inside
  int width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelWindow& o) const {
    return column == o.column && row == o.row && width == o.width && height == o.height;
  }
};

// The pixels of the grid whose centres lie inside box (edges included).
PixelWindow PixelsInside(const host::GeoRect& extent, int width, int height,
                         const host::GeoRect& box);

// The centres of the window's corner pixels, the rectangle the plug-in takes.
// For the whole grid this is the tool's --extent rectangle exactly, so that a
// map wholly inside the coverage equals the tool's image of the same extent.
host::GeoRect WindowCentres(const host::GeoRect& extent, int width, int height,
                            const PixelWindow& window);

}  // namespace velkor::serve
