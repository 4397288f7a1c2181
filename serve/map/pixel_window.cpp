#include "serve/map/pixel_window.h"

#include <algorithm>
#include <cmath>

#include "host/session/extent.h"

namespace velkor::serve {

namespace {

double ColumnCentre(const host::GeoRect& e, int width, int i) {
  return e.west + (i + 0.5) * ((e.east - e.west) / width);
}

double RowCentre(const host::GeoRect& e, int height, int j) {
  return e.north - (j + 0.5) * ((e.north - e.south) / height);
}

// The first and last index in [0, count) whose centre lies in [low, high]
// along an axis where centre(i) rises with i. The estimate from the
// division is checked against the centres themselves, so rounding never
// lets a pixel outside in.
template <typename Centre>
void Range(int count, double low, double high, Centre centre, int& first, int& last) {
  const double c0 = centre(0);
  const double step = count > 1 ? centre(1) - c0 : 1.0;
  const double a = std::ceil((low - c0) / step);
  const double b = std::floor((high - c0) / step);
  first = static_cast<int>(std::clamp(a, 0.0, static_cast<double>(count)));
  last = static_cast<int>(std::clamp(b, -1.0, static_cast<double>(count - 1)));
  while (first < count && centre(first) < low) ++first;
  while (first > 0 && centre(first - 1) >= low) --first;
  while (last >= 0 && centre(last) > high) --last;
  while (last + 1 < count && centre(last + 1) <= high) ++last;
}

}  // namespace

PixelWindow PixelsInside(const host::GeoRect& extent, int width, int height,
                         const host::GeoRect& box) {
  int c0 = 0, c1 = -1, r0 = 0, r1 = -1;
  Range(
      width, box.west, box.east, [&](int i) { return ColumnCentre(extent, width, i); }, c0, c1);
  // Rows run southwards: index by the negated latitude.
  Range(
      height, -box.north, -box.south, [&](int j) { return -RowCentre(extent, height, j); }, r0, r1);
  PixelWindow w;
  if (c0 > c1 || r0 > r1) return w;
  w.column = c0;
  w.row = r0;
  w.width = c1 - c0 + 1;
  w.height = r1 - r0 + 1;
  return w;
}

host::GeoRect WindowCentres(const host::GeoRect& extent, int width, int height,
                            const PixelWindow& window) {
  if (window == PixelWindow{0, 0, width, height}) {
    return host::PixelCentresOfExtent(extent, width, height);
  }
  return {ColumnCentre(extent, width, window.column),
          RowCentre(extent, height, window.row + window.height - 1),
          ColumnCentre(extent, width, window.column + window.width - 1),
          RowCentre(extent, height, window.row)};
}

}  // namespace velkor::serve
