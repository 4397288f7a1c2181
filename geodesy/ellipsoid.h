#pragma once

#include <string>
#include <utility>

namespace velkor {

// A named reference ellipsoid. Built from its name, equatorial radius and
// inverse flattening; the other four values are derived in one fixed order so
// that they come out as the projection expects them to the last bit.
struct Ellipsoid {
  std::u16string name;
  double flattening = 0;                 // f
  double equatorialRadius = 0;           // a, metres
  double polarRadius = 0;                // b, metres
  double firstEccentricitySquared = 0;   // e2
  double secondEccentricitySquared = 0;  // e'2

  Ellipsoid(std::u16string ellipsoidName, double a, double inverseFlattening)
      : name(std::move(ellipsoidName)), equatorialRadius(a) {
    const double f = 1 / inverseFlattening;
    flattening = f;
    polarRadius = a * (1 - f);
    firstEccentricitySquared = 2 * f - f * f;
    secondEccentricitySquared = firstEccentricitySquared / (1 - firstEccentricitySquared);
  }
};

}  // namespace velkor
