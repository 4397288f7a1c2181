#include "reference/literal_geo_to_utm.h"

#include <cmath>

#include "geodesy/ellipsoid_catalogue.h"

namespace velkor::reference {

namespace {

constexpr double kScaleFactor = 0.9996;  // k0
constexpr double kFalseEastingM = 500000;
constexpr double kFalseNorthingM = 0;
constexpr double kDegreesToRadians = 0.017453292519943295;  // pi / 180 as a double
// The grid names positions by the centre of a metre, not its corner.
constexpr double kHalfMetreM = 0.5;

}  // namespace

// The projection as first written, in one piece: the reference that the
// split one (geodesy/utm_series.h) must match bit for bit.
//
// Symbols: phi, lambda latitude and longitude in radians, lambda0 the central
// meridian, a the equatorial radius, e2 and ep2 the first and second
// eccentricity squared, N the radius of curvature in the prime vertical,
// T = tan^2(phi), eta2 = ep2 cos^2(phi), A = cos(phi) (lambda - lambda0), M the
// meridian arc from the equator. Every term is evaluated in the order the
// series is written, so results agree bit for bit wherever sin, cos and tan do.
UtmPoint LiteralGeoToUtm(double longitude, double latitude, std::int32_t zone) {
  const double a = currentEllipsoid.equatorialRadius;
  const double e2 = currentEllipsoid.firstEccentricitySquared;
  const double ep2 = currentEllipsoid.secondEccentricitySquared;

  const double lon0 = zone * 6 - 183;
  const double phi = latitude * kDegreesToRadians;
  const double lambda = longitude * kDegreesToRadians;
  const double lambda0 = lon0 * kDegreesToRadians;

  const double sinPhi = std::sin(phi);
  const double cosPhi = std::cos(phi);
  const double tanPhi = std::tan(phi);

  const double N = a / std::sqrt(1 - e2 * (sinPhi * sinPhi));
  const double T = tanPhi * tanPhi;
  const double eta2 = ep2 * (cosPhi * cosPhi);
  const double A = cosPhi * (lambda - lambda0);

  const double e2sq = e2 * e2;
  const double e2cu = e2sq * e2;
  const double M = a * ((1 - e2 / 4 - 3 * e2sq / 64 - 5 * e2cu / 256) * phi -
                        (3 * e2 / 8 + 3 * e2sq / 32 + 45 * e2cu / 1024) * std::sin(2 * phi) +
                        (15 * e2sq / 256 + 45 * e2cu / 1024) * std::sin(4 * phi) -
                        (35 * e2cu / 3072) * std::sin(6 * phi));

  const double A2 = A * A;
  const double A3 = A2 * A;
  const double A4 = A3 * A;
  const double A5 = A4 * A;
  const double A6 = A5 * A;

  UtmPoint p;
  p.easting =
      kScaleFactor * N *
          (A + (1 - T + eta2) * A3 / 6 + (5 - 18 * T + T * T + 72 * eta2 - 58 * ep2) * A5 / 120) +
      kFalseEastingM + kHalfMetreM;
  p.northing =
      kScaleFactor * (M + N * tanPhi *
                              (A2 / 2 + (5 - T + 9 * eta2 + 4 * eta2 * eta2) * A4 / 24 +
                               (61 - 58 * T + T * T + 600 * eta2 - 330 * ep2) * A6 / 720)) +
      kFalseNorthingM + kHalfMetreM;
  p.zone = zone;
  return p;
}

}  // namespace velkor::reference
