#include "geodesy/utm_series.h"

#include <cmath>

#include "geodesy/ellipsoid_catalogue.h"

namespace velkor {

// a the equatorial radius, e2 and ep2 the first and second eccentricity
// squared. Every term is evaluated in the order the series is written, so
// results agree bit for bit wherever sin, cos and tan do.
UtmLatitudeTerms UtmLatitudeTermsAt(double latitude) {
  const double a = currentEllipsoid.equatorialRadius;
  const double e2 = currentEllipsoid.firstEccentricitySquared;
  const double ep2 = currentEllipsoid.secondEccentricitySquared;

  const double phi = latitude * kDegreesToRadians;
  const double sinPhi = std::sin(phi);
  const double cosPhi = std::cos(phi);
  const double tanPhi = std::tan(phi);

  const double N = a / std::sqrt(1 - e2 * (sinPhi * sinPhi));
  const double T = tanPhi * tanPhi;
  const double eta2 = ep2 * (cosPhi * cosPhi);

  const double e2sq = e2 * e2;
  const double e2cu = e2sq * e2;

  UtmLatitudeTerms t;
  t.cosPhi = cosPhi;
  t.M = a * ((1 - e2 / 4 - 3 * e2sq / 64 - 5 * e2cu / 256) * phi -
             (3 * e2 / 8 + 3 * e2sq / 32 + 45 * e2cu / 1024) * std::sin(2 * phi) +
             (15 * e2sq / 256 + 45 * e2cu / 1024) * std::sin(4 * phi) -
             (35 * e2cu / 3072) * std::sin(6 * phi));
  t.k0N = kUtmScaleFactor * N;
  t.NtanPhi = N * tanPhi;
  t.eastingA3 = 1 - T + eta2;
  t.eastingA5 = 5 - 18 * T + T * T + 72 * eta2 - 58 * ep2;
  t.northingA4 = 5 - T + 9 * eta2 + 4 * eta2 * eta2;
  t.northingA6 = 61 - 58 * T + T * T + 600 * eta2 - 330 * ep2;
  return t;
}

}  // namespace velkor
