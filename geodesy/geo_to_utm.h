#pragma once

#include <cstdint>

#include "geodesy/utm_point.h"

namespace velkor {

// Geographic (degrees, longitude first) to UTM in the caller's zone, on
// currentEllipsoid (WGS 84), by the classic fifth/sixth-order series of the
// transverse Mercator projection. The longitude is not reduced, so any point
// can be projected into any zone; far from the central meridian the series
// simply gives its numbers. Never fails, allocates nothing, thread-safe.
//
// Accuracy. Checked once against an exact transverse Mercator (PROJ's cs2cs,
// +proj=utm +zone=33 +datum=WGS84), with the half metre taken off; series
// minus exact, easting / northing in metres:
//   15E 50N   0      / +0.0004     12E 50N  -0.00002 / +0.0004
//    9E 50N  -0.002  / +0.0006      5E 60N  +0.011   / +0.004
//   21E 40N  +0.005  / +0.0003     24E 70N  -0.010   / +0.0007
//    0E 50N  -1.27   / +0.24        5W 45N  -17.3    / +2.8
//   10W 55N  -12.1   / +9.5
// Within about 10 degrees of 15E the error stays under 2 cm, a tenth of a
// pixel at zoom 19 (0.22 m); the truncated meridian arc adds under a
// millimetre. Towards the western and eastern ends of the coverage area the
// series drifts to metres at 15 degrees off and tens of metres at 20 or more,
// so tiles there are placed that far from where the provider, whose grid is
// exact UTM 33, put them: several pixels at the fine zooms, invisible at the
// coarse ones. The series stays as it is: a more exact formula would move
// every point to another pixel than the one the rest of the grid expects.
UtmPoint GeoToUtm(double longitude, double latitude, std::int32_t zone);

}  // namespace velkor
