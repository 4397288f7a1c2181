#pragma once

#include <cstddef>

namespace velkor {

// Receives the rows of CoordTransform::GeoToPixelRows as they are projected.
// The arrays hold one position per column and are valid only during the call.
class PixelRowSink {
 public:
  virtual void OnRow(std::size_t row, const double* x, const double* y) = 0;

 protected:
  PixelRowSink() = default;
  PixelRowSink(const PixelRowSink&) = default;
  PixelRowSink& operator=(const PixelRowSink&) = default;
  ~PixelRowSink() = default;
};

}  // namespace velkor
