#pragma once

#include <cstdint>

#include "geodesy/utm_point.h"

namespace velkor {

// Geographic (degrees, longitude first) to UTM in the caller's zone, on
// currentEllipsoid (WGS 84), by the classic fifth/sixth-order series of the
// transverse Mercator projection. The longitude is not reduced, so any point
// can be projected into any zone; far from the central meridian the series
// simply gives its numbers. Never fails, allocates nothing, thread-safe.
UtmPoint GeoToUtm(double longitude, double latitude, std::int32_t zone);

}  // namespace velkor
