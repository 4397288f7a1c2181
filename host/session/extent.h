// The image's outer edges, as GIS tools give them, and the pixel-centre
// rectangle the plug-in asks for: every host that takes edges from its user
// turns them into the plug-in's request here, so that all of them send the
// same request for the same edges and size.
#pragma once

#include <optional>

#include "host/session/geo_rect.h"

namespace velkor::host {

// Pixels are (east - west) / width wide and (north - south) / height high;
// the first pixel's centre lies half a pixel in from (west, north), the last
// one's half a pixel in from (east, south). A world file or geotransform of
// the result then puts the image's corners exactly on the edges given.
GeoRect PixelCentresOfExtent(const GeoRect& extent, int width, int height);

// How many pixels of `resolution` degrees cover `span` degrees, rounded to
// the nearest as gdal_translate -tr does; betweenCentres counts a span from
// the first pixel's centre to the last one's (one pixel more). nullopt
// unless the result lies in [minPixels, maxPixels].
std::optional<int> PixelsForResolution(double span, double resolution, bool betweenCentres,
                                       int minPixels, int maxPixels);

}  // namespace velkor::host
