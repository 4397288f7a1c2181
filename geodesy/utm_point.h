#pragma once

#include <cstdint>
#include <ostream>

namespace velkor {

// A projected point in metres. Both coordinates carry the system's added half
// metre; easting includes the false easting of 500000 m, and southern
// latitudes keep their negative northings (no false northing).
struct UtmPoint {
  double easting = 0;
  double northing = 0;
  std::int32_t zone = 0;

  friend std::ostream& operator<<(std::ostream& os, const UtmPoint& p) {
    const auto precision = os.precision(17);
    os << "{E " << p.easting << ", N " << p.northing << ", zone " << p.zone << "}";
    os.precision(precision);
    return os;
  }
};

}  // namespace velkor
