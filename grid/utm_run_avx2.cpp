// Built for AVX2 (never FMA), and entered only where ActiveVectorPath() is
// Avx2. Whatever this file defines with external linkage must be its own:
// an inline function of a shared header compiled here could be the copy
// the linker keeps for every caller, and bring AVX instructions to a
// processor without them. So it uses UtmSeries and UtmToPixel only for a
// type of its own, and the construction of what it is handed stays outside.
#include <immintrin.h>

#include <cstddef>

#include "geodesy/utm_series.h"
#include "grid/utm_to_pixel.h"

namespace velkor {

namespace {

// Four doubles side by side with the four IEEE operations only, as
// DoublePair has two: every lane rounds as the same formula in double.
class DoubleQuad {
 public:
  DoubleQuad() = default;
  explicit DoubleQuad(double all) : v_(_mm256_set1_pd(all)) {}

  static DoubleQuad Load(const double* from) { return DoubleQuad(_mm256_loadu_pd(from)); }
  void Store(double* to) const { _mm256_storeu_pd(to, v_); }

  friend DoubleQuad operator+(DoubleQuad a, DoubleQuad b) {
    return DoubleQuad(_mm256_add_pd(a.v_, b.v_));
  }
  friend DoubleQuad operator-(DoubleQuad a, DoubleQuad b) {
    return DoubleQuad(_mm256_sub_pd(a.v_, b.v_));
  }
  friend DoubleQuad operator*(DoubleQuad a, DoubleQuad b) {
    return DoubleQuad(_mm256_mul_pd(a.v_, b.v_));
  }
  friend DoubleQuad operator/(DoubleQuad a, DoubleQuad b) {
    return DoubleQuad(_mm256_div_pd(a.v_, b.v_));
  }

 private:
  explicit DoubleQuad(__m256d v) : v_(v) {}
  __m256d v_;
};

}  // namespace

std::size_t ProjectRunAvx2(const UtmLatitudeTerms& terms, const double* lambdaOffsets,
                           std::size_t count, const MetresDivisor& m, double* x, double* y) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    DoubleQuad easting, northing, px, py;
    UtmSeries(terms, DoubleQuad::Load(lambdaOffsets + i), easting, northing);
    UtmToPixel(easting, northing, m, px, py);
    px.Store(x + i);
    py.Store(y + i);
  }
  return i;
}

}  // namespace velkor
