#pragma once

#include <ostream>

namespace velkor {

// A position in the global pixel plane of one zoom: x towards the east,
// y towards the south; the fraction is the position inside the pixel.
struct PixelPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const PixelPoint& a, const PixelPoint& b) {
    return a.x == b.x && a.y == b.y;
  }
  friend std::ostream& operator<<(std::ostream& os, const PixelPoint& p) {
    return os << "(" << p.x << ", " << p.y << ")";
  }
};

}  // namespace velkor
