#pragma once

#include <cstddef>

namespace velkor {

// Receives the points of CoordTransform::GeoToPixelRows as they are
// projected: rows in order from row 0, each as one or more runs of columns
// from left to right. x[i] and y[i] belong to column firstColumn + i; the
// arrays are valid only during the call.
class PixelRowSink {
 public:
  virtual void OnRun(std::size_t row, std::size_t firstColumn, std::size_t count, const double* x,
                     const double* y) = 0;

 protected:
  PixelRowSink() = default;
  PixelRowSink(const PixelRowSink&) = default;
  PixelRowSink& operator=(const PixelRowSink&) = default;
  ~PixelRowSink() = default;
};

}  // namespace velkor
