#include "host/session/coverage_probe.h"

#include <algorithm>
#include <cmath>

#include "host/session/request_outcome.h"
#include "host/session/request_head.h"

namespace velkor::host {

namespace {

// The zone's central meridian in the middle of the provider's grid: covered
// whenever anything is.
constexpr double kAnchorLon = kZoneCentralMeridianDeg;
constexpr double kAnchorLat = 50.0;
constexpr double kProbeHalfDeg = 1e-6;
constexpr double kEdgeToleranceDeg = 1e-9;  // far below the 1e-6 promised

double Edge(double inside, double outside, const std::function<bool(double)>& coveredAt) {
  return CoverageEdge(inside, outside, coveredAt, kEdgeToleranceDeg);
}

// A twentieth of the way from an edge to the opposite one.
double Inside(double edge, double opposite) { return edge + (opposite - edge) / 20; }

}  // namespace

double CoverageEdge(double inside, double outside, const std::function<bool(double)>& coveredAt,
                    double toleranceDeg) {
  if (coveredAt(outside)) return outside;
  while (std::fabs(outside - inside) > toleranceDeg) {
    const double middle = inside + (outside - inside) / 2;
    (coveredAt(middle) ? inside : outside) = middle;
  }
  return inside;
}

CoverageNear FindCoverageNear(double lon, double lat, const CoveredFn& covered) {
  CoverageNear near;
  if (!covered(kAnchorLon, kAnchorLat)) return near;
  near.found = true;

  const auto alongMeridian = [&](double meridian) {
    return [&covered, meridian](double latitude) { return covered(meridian, latitude); };
  };
  const auto alongParallel = [&](double parallel) {
    return [&covered, parallel](double longitude) { return covered(longitude, parallel); };
  };

  // A parallel that the coverage reaches: the point's own if it is covered
  // somewhere on the central meridian's row, else the nearest that is.
  const double southOnAnchor = Edge(kAnchorLat, -90, alongMeridian(kAnchorLon));
  const double northOnAnchor = Edge(kAnchorLat, 90, alongMeridian(kAnchorLon));
  // Clamped a little inside: on the very edge the crossing line would have
  // no length, the coverage's edges being slanted in degrees.
  near.latitude =
      std::clamp(lat, Inside(southOnAnchor, northOnAnchor), Inside(northOnAnchor, southOnAnchor));
  near.west = Edge(kAnchorLon, -180, alongParallel(near.latitude));
  near.east = Edge(kAnchorLon, 180, alongParallel(near.latitude));

  near.longitude = std::clamp(lon, Inside(near.west, near.east), Inside(near.east, near.west));
  near.south = Edge(near.latitude, -90, alongMeridian(near.longitude));
  near.north = Edge(near.latitude, 90, alongMeridian(near.longitude));
  return near;
}

CoveredFn PluginCoverage(const Surveyor& survey, std::int32_t layerId, int zoom) {
  return [&survey, layerId, zoom](double lon, double lat) {
    const GeoRect probe{std::max(-180.0, lon - kProbeHalfDeg), std::max(-90.0, lat - kProbeHalfDeg),
                        std::min(180.0, lon + kProbeHalfDeg), std::min(90.0, lat + kProbeHalfDeg)};
    return survey(MakeRequestHead(layerId, zoom, probe, 2, 2)).named;
  };
}

}  // namespace velkor::host
