/*
 * Turns outer edges into pixel centres, and a span into a pixel count, in degrees.
 */
#include "host/session/extent.h"

#include <cmath>

namespace velkor::host {

GeoRect PixelCentresOfExtent(const GeoRect& extent, int width, int height) {
  // Edges 0 and 10 at width 5 give 1, so the centres run from 1 to 9.
  const double halfX = (extent.east - extent.west) / width / 2;
  const double halfY = (extent.north - extent.south) / height / 2;
  return GeoRect{extent.west + halfX, extent.south + halfY, extent.east - halfX,
                 extent.north - halfY};
}

std::optional<int> PixelsForResolution(double span, double resolution, bool betweenCentres,
                                       int minPixels, int maxPixels) {
  // Negated comparisons, so that a NaN is turned away too.
  if (!(span > 0) || !(resolution > 0)) return std::nullopt;
  // Halves round up: a span of 10 at resolution 4 gives 3 steps, or 4 pixels between centres.
  const double steps = std::floor(span / resolution + 0.5);
  const double pixels = betweenCentres ? steps + 1 : steps;
  // Compared as doubles: a tiny resolution must not overflow an int first.
  if (!(pixels >= minPixels && pixels <= maxPixels)) return std::nullopt;
  return static_cast<int>(pixels);
}

}  // namespace velkor::host
