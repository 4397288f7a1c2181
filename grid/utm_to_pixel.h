#pragma once

#include <cmath>
#include <cstddef>

#include "geodesy/utm_series.h"
#include "grid/velkor_coord_transform.h"

namespace velkor {

// Division by the metres per pixel m. Half the zooms have a power of two for
// m, and dividing by a power of two or multiplying by its reciprocal is the
// same real number rounded once, so the same double: those zooms multiply,
// which costs a fraction of a division.
class MetresDivisor {
 public:
  explicit MetresDivisor(double m) : m_(m), reciprocal_(1 / m) {
    int exponent = 0;
    powerOfTwo_ = std::frexp(m, &exponent) == 0.5;
  }

  template <typename Real>
  Real Divide(Real v) const {
    return powerOfTwo_ ? v * Real(reciprocal_) : v / Real(m_);
  }

 private:
  double m_, reciprocal_;
  bool powerOfTwo_ = false;
};

// UTM metres to the provider's pixel plane; one point in double, or two or
// four side by side, with the same roundings.
template <typename Real>
void UtmToPixel(Real easting, Real northing, const MetresDivisor& m, Real& x, Real& y) {
  x = m.Divide(easting) + Real(VelkorCoordTransform::kOriginXPx);
  y = Real(VelkorCoordTransform::kOriginYPx) - m.Divide(northing);
}

#if defined(VELKOR_HAVE_AVX2_PATH)
// The AVX2 path of VelkorCoordTransform::GeoToPixelRows for one run of a
// row: UtmSeries and UtmToPixel of lambdaOffsets[i], four points at a time,
// into x[i] and y[i], for as many points from the start of the run as fill
// whole fours; returns how many. Only where ActiveVectorPath() is Avx2.
std::size_t ProjectRunAvx2(const UtmLatitudeTerms& terms, const double* lambdaOffsets,
                           std::size_t count, const MetresDivisor& m, double* x, double* y);
#endif

}  // namespace velkor
