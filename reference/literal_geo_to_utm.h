#pragma once

#include <cstdint>

#include "geodesy/utm_point.h"

namespace velkor::reference {

// GeoToUtm as first written, the whole series in one function. Frozen, and
// sharing nothing with geodesy/ but the ellipsoid it reads: a term shared with
// the split series would be wrong on both sides of the comparison alike.
UtmPoint LiteralGeoToUtm(double longitude, double latitude, std::int32_t zone);

}  // namespace velkor::reference
