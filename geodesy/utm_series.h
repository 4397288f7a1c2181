#pragma once

#include <cstdint>

namespace velkor {

// GeoToUtm in two halves. Every term that depends on the latitude alone (the
// trigonometry, N, M, T, eta2 and the latitude-only factors of the series) is
// worked out by UtmLatitudeTermsAt; the rest needs the longitude too and is
// UtmSeries. GeoToUtm is exactly the two halves one after the other, so a
// caller that projects a whole row of one latitude may work out the first
// half once and still get GeoToUtm's result for every point, bit for bit.
//
// Symbols: phi, lambda latitude and longitude in radians, lambda0 the central
// meridian, a the equatorial radius, e2 and ep2 (e'2) the first and second
// eccentricity squared, N the radius of curvature in the prime vertical,
// T = tan^2(phi), eta2 = ep2 cos^2(phi), A = cos(phi) (lambda - lambda0), M the
// meridian arc from the equator.

inline constexpr double kUtmScaleFactor = 0.9996;  // k0
inline constexpr double kUtmFalseEastingM = 500000;
inline constexpr double kUtmFalseNorthingM = 0;
inline constexpr double kDegreesToRadians = 0.017453292519943295;  // pi / 180 as a double
// The grid names positions by the centre of a metre, not its corner.
inline constexpr double kUtmHalfMetreM = 0.5;

// The latitude-only part, each value rounded exactly where the series as
// written rounds it (the series groups left to right, so k0 N and N tan(phi)
// are products of their own).
struct UtmLatitudeTerms {
  double cosPhi = 0;
  double M = 0;           // meridian arc from the equator
  double k0N = 0;         // k0 * N
  double NtanPhi = 0;     // N * tan(phi)
  double eastingA3 = 0;   // 1 - T + eta2
  double eastingA5 = 0;   // 5 - 18 T + T^2 + 72 eta2 - 58 e'2
  double northingA4 = 0;  // 5 - T + 9 eta2 + 4 eta2^2
  double northingA6 = 0;  // 61 - 58 T + T^2 + 600 eta2 - 330 e'2
};

// On currentEllipsoid, latitude in degrees.
UtmLatitudeTerms UtmLatitudeTermsAt(double latitude);

// lambda - lambda0 in radians; the longitude is not reduced.
inline double UtmLongitudeOffset(double longitude, std::int32_t zone) {
  const double lon0 = zone * 6 - 183;
  const double lambda = longitude * kDegreesToRadians;
  const double lambda0 = lon0 * kDegreesToRadians;
  return lambda - lambda0;
}

// The longitude-dependent part for one offset, or for two side by side when
// Real is a pair of doubles (grid's DoublePair): the same operations in the
// same order either way.
template <typename Real>
void UtmSeries(const UtmLatitudeTerms& t, Real lambdaOffset, Real& easting, Real& northing) {
  const Real A = Real(t.cosPhi) * lambdaOffset;
  const Real A2 = A * A;
  const Real A3 = A2 * A;
  const Real A4 = A3 * A;
  const Real A5 = A4 * A;
  const Real A6 = A5 * A;

  easting =
      Real(t.k0N) * (A + Real(t.eastingA3) * A3 / Real(6) + Real(t.eastingA5) * A5 / Real(120)) +
      Real(kUtmFalseEastingM) + Real(kUtmHalfMetreM);
  northing = Real(kUtmScaleFactor) *
                 (Real(t.M) + Real(t.NtanPhi) * (A2 / Real(2) + Real(t.northingA4) * A4 / Real(24) +
                                                 Real(t.northingA6) * A6 / Real(720))) +
             Real(kUtmFalseNorthingM) + Real(kUtmHalfMetreM);
}

}  // namespace velkor
