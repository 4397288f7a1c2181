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
// +proj=utm +zone=33 +datum=WGS84), with the half metre taken off. Series
// minus exact, easting / northing in metres, by distance from the central
// meridian (the error grows with that distance, not with degrees of
// longitude):
//   15E 50N     0 km      0      / +0.0004
//   12E 50N   215 km     -0.00002 / +0.0004
//   24E 70N   342 km     -0.010  / +0.0007
//    9E 50N   430 km     -0.002  / +0.0006
//   21E 40N   512 km     +0.005  / +0.0003
//    5E 60N   556 km     +0.011  / +0.004
//    5E 45N   788 km     -0.14   / +0.011
//   25E 40N   854 km     +0.19   / +0.008
//    0E 50N  1073 km     -1.27   / +0.24
//    5W 45N  1576 km    -17.3    / +2.8
//   10W 55N  1580 km    -12.1    / +9.5
// Up to about 550 km from 15E the error stays near a centimetre, a twentieth
// of a pixel at zoom 19 (0.22 m); the truncated meridian arc adds under a
// millimetre. Beyond that it grows fast: about a pixel at zoom 19 by 800 km,
// metres by 1100 km and tens of metres by 1600 km; the coverage area reaches
// 1300 km east and 2300 km west of 15E. Imagery there lands that far from
// where the provider, whose grid is exact UTM 33, put it: several pixels at
// the fine zooms, invisible at the coarse ones. The series stays as it is:
// a more exact formula would move every point to another pixel than the one
// the rest of the grid expects.
UtmPoint GeoToUtm(double longitude, double latitude, std::int32_t zone);

}  // namespace velkor
