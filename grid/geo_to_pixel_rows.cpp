/*
 * Projects a point grid through the virtual GeoToPixel, collecting each row in two buffers that
 * the next row overwrites.
 */
#include <vector>

#include "grid/coord_transform.h"

namespace velkor {

void CoordTransform::GeoToPixelRows(const double* longitudes, std::size_t columns,
                                    const double* latitudes, std::size_t rows, std::int32_t zoom,
                                    PixelRowSink& sink) const {
  std::vector<double> x(columns), y(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const PixelPoint p = GeoToPixel(longitudes[c], latitudes[r], zoom);
      x[c] = p.x;
      y[c] = p.y;
    }
    // With zero columns, each row still reports one run, of count 0.
    sink.OnRun(r, 0, columns, x.data(), y.data());
  }
}

}  // namespace velkor
