#include "serve/map/coverage_box.h"

#include <cmath>
#include <cstring>

#include "host_common/plugin_library.h"
#include "render/session/zoom_choice.h"

namespace velkor::serve {

namespace {

constexpr std::int32_t kProbeLayerId = 0x7e57;
constexpr double kCentralMeridianDeg = 15.0;
// Bisection stops below this; the box is then moved this far inward again.
constexpr double kToleranceDeg = 1e-7;
// Printed boxes have six decimals: the box is rounded inward to those.
constexpr double kGridDeg = 1e-6;
constexpr int kOutlineSamples = 256;

// The plug-in offers each batch here; refusing it ends the request before
// anything would be fetched. Seeing a batch at all means tiles exist.
std::int32_t VELKOR_CDECL RefuseBatch(DataRequestRecord* request, OnDownloadCompleteFn, void*) {
  if (request != nullptr) {
    bool* seen = nullptr;
    std::memcpy(&seen, request->hostWords, sizeof seen);
    if (seen != nullptr) *seen = true;
  }
  return 0;
}

bool ServedAt(const host::PluginLibrary& plugin, double lon, double lat, int zoom) {
  bool seen = false;
  DataRequestRecord head{};
  head.zoom = zoom;
  head.layerId = kProbeLayerId;
  head.width = 2;
  head.height = 2;
  head.west = head.east = lon;
  head.south = head.north = lat;
  bool* flag = &seen;
  std::memcpy(head.hostWords, &flag, sizeof flag);
  plugin.DataRequest(&head);
  return seen;
}

bool Served(const host::PluginLibrary& plugin, double lon, double lat) {
  for (int zoom = render::kCoarsestZoom; zoom <= render::kFinestZoom; ++zoom) {
    if (!ServedAt(plugin, lon, lat, zoom)) return false;
  }
  return true;
}

// The last point served going from inside (served) towards outside.
template <typename Point>
double Bisect(double inside, double outside, Point served) {
  while (std::fabs(outside - inside) > kToleranceDeg) {
    const double mid = (inside + outside) / 2;
    (served(mid) ? inside : outside) = mid;
  }
  return inside;
}

bool OutlineServed(const host::PluginLibrary& plugin, const render::GeoRect& b) {
  for (int i = 0; i <= kOutlineSamples; ++i) {
    const double t = static_cast<double>(i) / kOutlineSamples;
    const double lon = b.west + t * (b.east - b.west);
    const double lat = b.south + t * (b.north - b.south);
    if (!Served(plugin, lon, b.south) || !Served(plugin, lon, b.north) ||
        !Served(plugin, b.west, lat) || !Served(plugin, b.east, lat)) {
      return false;
    }
  }
  return true;
}

class ProbeCallbacks {
 public:
  explicit ProbeCallbacks(const host::PluginLibrary& plugin) : plugin_(plugin) {
    plugin_.DataSetDownloadCallback(&RefuseBatch, nullptr);
    plugin_.DataSetEventCallback(nullptr, nullptr);
  }
  ~ProbeCallbacks() { plugin_.DataSetDownloadCallback(nullptr, nullptr); }

 private:
  const host::PluginLibrary& plugin_;
};

bool RegisterProbeLayer(const host::PluginLibrary& plugin) {
  return plugin.DataInitLayer(u"sat", kProbeLayerId);
}

}  // namespace

bool PluginServesPoint(const host::PluginLibrary& plugin, double lon, double lat) {
  if (!RegisterProbeLayer(plugin)) return false;
  ProbeCallbacks callbacks(plugin);
  return Served(plugin, lon, lat);
}

bool ProbeCoverageBox(const host::PluginLibrary& plugin, render::GeoRect& box, std::string& error) {
  if (!RegisterProbeLayer(plugin)) {
    error = "the plug-in does not serve the layer sat";
    return false;
  }
  ProbeCallbacks callbacks(plugin);
  const double cm = kCentralMeridianDeg;
  // A point the grid serves, and points it cannot: the equator, a far
  // meridian, the pole.
  constexpr double kInsideLat = 55, kFarSouth = 0, kFarNorth = 89.9, kFarEast = 75, kFarWest = -45;
  if (!Served(plugin, cm, kInsideLat) || Served(plugin, cm, kFarSouth) ||
      Served(plugin, cm, kFarNorth) || Served(plugin, kFarEast, kInsideLat) ||
      Served(plugin, kFarWest, kInsideLat)) {
    error = "the plug-in's coverage is not the zone 33 grid it should be";
    return false;
  }

  box.south = Bisect(kInsideLat, kFarSouth, [&](double lat) { return Served(plugin, cm, lat); });
  const double southInside = box.south + kGridDeg;
  box.east = Bisect(cm, kFarEast, [&](double lon) { return Served(plugin, lon, southInside); });
  box.west = Bisect(cm, kFarWest, [&](double lon) { return Served(plugin, lon, southInside); });
  const double eastInside = box.east - kGridDeg, westInside = box.west + kGridDeg;
  const double northEast =
      Bisect(kInsideLat, kFarNorth, [&](double lat) { return Served(plugin, eastInside, lat); });
  const double northWest =
      Bisect(kInsideLat, kFarNorth, [&](double lat) { return Served(plugin, westInside, lat); });
  box.north = std::fmin(northEast, northWest);

  // Inward to the printed grid, then a step further for every failed check.
  for (int step = 1; step <= 16; ++step) {
    const double margin = step * kGridDeg;
    const render::GeoRect candidate{std::ceil(box.west / kGridDeg) * kGridDeg + margin,
                                    std::ceil(box.south / kGridDeg) * kGridDeg + margin,
                                    std::floor(box.east / kGridDeg) * kGridDeg - margin,
                                    std::floor(box.north / kGridDeg) * kGridDeg - margin};
    if (OutlineServed(plugin, candidate)) {
      box = candidate;
      return true;
    }
  }
  error = "no box of the plug-in's coverage passes the check of its outline";
  return false;
}

}  // namespace velkor::serve
