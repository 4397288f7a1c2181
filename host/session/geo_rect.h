// The rectangle the user asks for, in degrees, longitude first.
#pragma once

namespace velkor::host {

struct GeoRect {
  double west = 0, south = 0, east = 0, north = 0;
};

}  // namespace velkor::host
