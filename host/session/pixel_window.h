// The part of an image's pixel grid whose centres lie inside a box: the
// coverage, which the plug-in does not leave. The caller asks the plug-in
// for those pixels, on the image's own grid, and leaves the rest empty.
//
// On an even grid of longitude and latitude (a WMS BBOX in degrees), pixel
// (i, j) is centred at west + (i + 1/2) dx, north - (j + 1/2) dy with
// dx = (east - west) / width and dy = (north - south) / height.
#pragma once

#include <functional>

#include "host/session/geo_rect.h"

namespace velkor::host {

struct PixelWindow {
  int column = 0, row = 0;  // of the first pixel inside
  int width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelWindow& o) const {
    return column == o.column && row == o.row && width == o.width && height == o.height;
  }
};

// The pixels of a width x height grid whose centres lie inside box (edges
// included); empty when none. columnLongitude(c) is the longitude of column
// c's centre, rising with c; rowLatitude(r) the latitude of row r's centre,
// rows from the top. Their spacing may be uneven (a Web Mercator image's
// rows): the first two centres only give where to start looking, and the
// centres themselves decide. A centre that is no number is never inside.
PixelWindow PixelsInside(int width, int height, const GeoRect& box,
                         const std::function<double(int)>& columnLongitude,
                         const std::function<double(int)>& rowLatitude);

// The same on the even grid of the outer edges extent.
PixelWindow PixelsInside(const GeoRect& extent, int width, int height, const GeoRect& box);

// The centres of the window's corner pixels on that grid, the rectangle the
// plug-in takes. For the whole grid this is PixelCentresOfExtent exactly, so
// that a map wholly inside the coverage equals every other image of the same
// extent and size.
GeoRect WindowCentres(const GeoRect& extent, int width, int height, const PixelWindow& window);

}  // namespace velkor::host
