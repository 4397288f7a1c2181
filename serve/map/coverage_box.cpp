/*
 * Finds a longitude and latitude box whose outline the plug-in serves, by asking the renderer
 * about single points. A point counts only if it is served at each zoom level. The probe layer is
 * registered first, known points inside and outside are checked, the edges are found by bisection,
 * and the box is then shrunk until its outline passes. The south edge comes first, since the
 * searches for the sides run just above it.
 */
#include "serve/map/coverage_box.h"

#include <cmath>
#include <functional>

#include "host/session/coverage_probe.h"
#include "host/session/rectangle_render.h"
#include "host/session/request_head.h"
#include "host/session/zoom_choice.h"

namespace velkor::serve {

namespace {

constexpr std::int32_t kProbeLayerId = 0x7e57;
// Bisection stops below this; the box is then moved this far inward again.
constexpr double kToleranceDeg = 1e-7;
// Printed boxes have six decimals: the box is rounded inward to those.
constexpr double kGridDeg = 1e-6;
constexpr int kOutlineSamples = 256;

bool ServedAt(const host::RectangleRenderer& renderer, double lon, double lat, int zoom) {
  // A rectangle of no size: west equals east and south equals north, so the survey is about this
  // one point.
  const host::GeoRect point{lon, lat, lon, lat};
  return renderer.SurveyRequest(host::MakeRequestHead(kProbeLayerId, zoom, point, 2, 2)).named;
}

bool Served(const host::RectangleRenderer& renderer, double lon, double lat) {
  for (int zoom = host::kCoarsestZoom; zoom <= host::kFinestZoom; ++zoom) {
    if (!ServedAt(renderer, lon, lat, zoom)) return false;
  }
  return true;
}

// The last point served going from inside (served) towards outside.
double Bisect(double inside, double outside, const std::function<bool(double)>& served) {
  return host::CoverageEdge(inside, outside, served, kToleranceDeg);
}

bool OutlineServed(const host::RectangleRenderer& renderer, const host::GeoRect& b) {
  for (int i = 0; i <= kOutlineSamples; ++i) {
    // Both ends are included, so each side gets 257 points, corners among them; a side of 25.6
    // degrees is tested every 0.1 degree.
    const double t = static_cast<double>(i) / kOutlineSamples;
    const double lon = b.west + t * (b.east - b.west);
    const double lat = b.south + t * (b.north - b.south);
    if (!Served(renderer, lon, b.south) || !Served(renderer, lon, b.north) ||
        !Served(renderer, b.west, lat) || !Served(renderer, b.east, lat)) {
      return false;
    }
  }
  return true;
}

bool RegisterProbeLayer(const host::RectangleRenderer& renderer) {
  return renderer.InitLayer(u"sat", kProbeLayerId);
}

}  // namespace

bool PluginServesPoint(const host::RectangleRenderer& renderer, double lon, double lat) {
  if (!RegisterProbeLayer(renderer)) return false;
  return Served(renderer, lon, lat);
}

// box is written during the search: on the last failure it holds the bisected edges, while the two
// early failures leave it as it was.
bool ProbeCoverageBox(const host::RectangleRenderer& renderer, host::GeoRect& box,
                      std::string& error) {
  if (!RegisterProbeLayer(renderer)) {
    error = "the plug-in does not serve the layer sat";
    return false;
  }
  const double cm = host::kZoneCentralMeridianDeg;
  // A point the grid serves, and points it cannot: the equator, a far
  // meridian, the pole.
  constexpr double kInsideLat = 55, kFarSouth = 0, kFarNorth = 89.9, kFarEast = 75, kFarWest = -45;
  if (!Served(renderer, cm, kInsideLat) || Served(renderer, cm, kFarSouth) ||
      Served(renderer, cm, kFarNorth) || Served(renderer, kFarEast, kInsideLat) ||
      Served(renderer, kFarWest, kInsideLat)) {
    error = "the plug-in's coverage is not the zone 33 grid it should be";
    return false;
  }

  box.south = Bisect(kInsideLat, kFarSouth, [&](double lat) { return Served(renderer, cm, lat); });
  // On a transverse Mercator grid a south edge of constant northing lies furthest north at the
  // central meridian, and a fixed width spans the fewest degrees of longitude in the south. Hence
  // south is taken at cm and the sides just above it.
  const double southInside = box.south + kGridDeg;
  box.east = Bisect(cm, kFarEast, [&](double lon) { return Served(renderer, lon, southInside); });
  box.west = Bisect(cm, kFarWest, [&](double lon) { return Served(renderer, lon, southInside); });
  const double eastInside = box.east - kGridDeg, westInside = box.west + kGridDeg;
  const double northEast =
      Bisect(kInsideLat, kFarNorth, [&](double lat) { return Served(renderer, eastInside, lat); });
  const double northWest =
      Bisect(kInsideLat, kFarNorth, [&](double lat) { return Served(renderer, westInside, lat); });
  // A north edge of constant northing sinks in latitude away from the central meridian, so the
  // lower of the two sides limits the box.
  box.north = std::fmin(northEast, northWest);

  // Inward to the printed grid, then a step further for every failed check.
  for (int step = 1; step <= 16; ++step) {
    // A west edge of 4.1234562 rounds up to 4.123457 and, with step 1, moves to 4.123458. Each
    // step starts from the same box, so the margins do not add up; the last is 0.000016 degrees.
    const double margin = step * kGridDeg;
    const host::GeoRect candidate{std::ceil(box.west / kGridDeg) * kGridDeg + margin,
                                  std::ceil(box.south / kGridDeg) * kGridDeg + margin,
                                  std::floor(box.east / kGridDeg) * kGridDeg - margin,
                                  std::floor(box.north / kGridDeg) * kGridDeg - margin};
    if (OutlineServed(renderer, candidate)) {
      box = candidate;
      return true;
    }
  }
  error = "no box of the plug-in's coverage passes the check of its outline";
  return false;
}

}  // namespace velkor::serve
