#pragma once

#include <ostream>

namespace velkor {

// A geographic rectangle in degrees, longitude first. The edges need not be
// ordered: tile enumeration works from minima and maxima.
struct GeoBounds {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;

  friend std::ostream& operator<<(std::ostream& os, const GeoBounds& b) {
    return os << "{W " << b.west << ", S " << b.south << ", E " << b.east << ", N " << b.north
              << "}";
  }
};

}  // namespace velkor
