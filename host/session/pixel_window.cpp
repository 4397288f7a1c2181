#include "host/session/pixel_window.h"

#include <algorithm>
#include <cmath>

#include "host/session/extent.h"

namespace velkor::host {

namespace {

double ColumnCentre(const GeoRect& e, int width, int i) {
  return e.west + (i + 0.5) * ((e.east - e.west) / width);
}

double RowCentre(const GeoRect& e, int height, int j) {
  return e.north - (j + 0.5) * ((e.north - e.south) / height);
}

// The first and last index in [0, count) whose centre lies in [low, high],
// for centres that rise with the index; first > last when none does. The
// first step gives an estimate, which the centres themselves then correct,
// so rounding never lets a pixel outside in and an uneven spacing only
// lengthens the walk. Without a step to divide by (centres closer than
// their rounding, or no numbers) the walk starts from the ends; every walk
// is bounded by count.
template <typename Centre>
void Range(int count, double low, double high, const Centre& centre, int& first, int& last) {
  first = 0;
  last = count - 1;
  if (count <= 0) return;
  if (count > 1) {
    const double c0 = centre(0);
    const double step = centre(1) - c0;
    if (std::isfinite(step) && step != 0) {
      const double a = std::ceil((low - c0) / step);
      const double b = std::floor((high - c0) / step);
      if (!std::isnan(a)) first = static_cast<int>(std::clamp(a, 0.0, static_cast<double>(count)));
      if (!std::isnan(b))
        last = static_cast<int>(std::clamp(b, -1.0, static_cast<double>(count - 1)));
    }
  }
  while (first < count && !(centre(first) >= low)) ++first;
  while (first > 0 && centre(first - 1) >= low) --first;
  while (last >= 0 && !(centre(last) <= high)) --last;
  while (last + 1 < count && centre(last + 1) <= high) ++last;
}

}  // namespace

PixelWindow PixelsInside(int width, int height, const GeoRect& box,
                         const std::function<double(int)>& columnLongitude,
                         const std::function<double(int)>& rowLatitude) {
  int c0 = 0, c1 = -1, r0 = 0, r1 = -1;
  Range(width, box.west, box.east, columnLongitude, c0, c1);
  // Rows run southwards: index by the negated latitude.
  Range(
      height, -box.north, -box.south, [&](int r) { return -rowLatitude(r); }, r0, r1);
  PixelWindow w;
  if (c0 > c1 || r0 > r1) return w;
  w.column = c0;
  w.row = r0;
  w.width = c1 - c0 + 1;
  w.height = r1 - r0 + 1;
  return w;
}

PixelWindow PixelsInside(const GeoRect& extent, int width, int height, const GeoRect& box) {
  return PixelsInside(
      width, height, box, [&](int c) { return ColumnCentre(extent, width, c); },
      [&](int r) { return RowCentre(extent, height, r); });
}

GeoRect WindowCentres(const GeoRect& extent, int width, int height, const PixelWindow& window) {
  if (window == PixelWindow{0, 0, width, height}) {
    return PixelCentresOfExtent(extent, width, height);
  }
  return {ColumnCentre(extent, width, window.column),
          RowCentre(extent, height, window.row + window.height - 1),
          ColumnCentre(extent, width, window.column + window.width - 1),
          RowCentre(extent, height, window.row)};
}

}  // namespace velkor::host
