#pragma once

#include <cstdint>

#include "geodesy/utm_point.h"

namespace velkor::testing {

// GeoToUtm as first written, the whole series in one function.
UtmPoint LiteralGeoToUtm(double longitude, double latitude, std::int32_t zone);

}  // namespace velkor::testing
