#include "host/session/zoom_choice.h"

#include <cmath>

namespace velkor::host {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr double kScaleOnMeridian = 0.9996;

// Length of a degree on WGS 84 at latitude phi, to better than 0.1 %: ample
// for choosing between zooms a factor of 2 apart.
double MetresPerDegreeLatitude(double phi) { return 111132.954 - 559.822 * std::cos(2 * phi); }
double MetresPerDegreeLongitude(double phi) { return 111412.84 * std::cos(phi); }

// Transverse Mercator scale on a sphere: 1 / sqrt(1 - B^2), B = cos(phi) sin(dLambda).
double GridScale(double phi, double lambda) {
  const double b = std::cos(phi) * std::sin(lambda - kZoneCentralMeridianDeg * kDegree);
  return kScaleOnMeridian / std::sqrt(1 - b * b);
}

}  // namespace

double OutputMetresPerPixel(const GeoRect& rect, int width, int height) {
  const double phi = (rect.south + rect.north) / 2 * kDegree;
  const double lambda = (rect.west + rect.east) / 2 * kDegree;
  const double k = GridScale(phi, lambda);
  const double dx = (rect.east - rect.west) * MetresPerDegreeLongitude(phi) * k / (width - 1);
  const double dy = (rect.north - rect.south) * MetresPerDegreeLatitude(phi) * k / (height - 1);
  return std::sqrt(dx * dy);
}

ZoomChoice ChooseZoom(const GeoRect& rect, int width, int height) {
  ZoomChoice best;
  best.outputMetresPerPixel = OutputMetresPerPixel(rect, width, height);
  double bestDistance = INFINITY;
  // Finest first, so that a tie keeps the finer zoom.
  for (int zoom = kFinestZoom; zoom >= kCoarsestZoom; --zoom) {
    const double tileMpp = static_cast<double>(TileSpanM(zoom)) / 256.0;
    const double distance = std::fabs(std::log(tileMpp / best.outputMetresPerPixel));
    if (distance < bestDistance) {
      bestDistance = distance;
      best.zoom = zoom;
      best.tileMetresPerPixel = tileMpp;
    }
  }
  return best;
}

ZoomFit ChooseZoomWithin(const GeoRect& rect, int width, int height, std::size_t maxTiles,
                         const TileCounter& tilesAt) {
  ZoomFit fit;
  fit.choice = ChooseZoom(rect, width, height);
  fit.bestZoom = fit.choice.zoom;
  fit.bestTiles = tilesAt(fit.bestZoom);
  fit.tiles = fit.bestTiles;
  fit.fits = fit.tiles && *fit.tiles <= maxTiles;
  // Tiles only grow finer: the first zoom that fits, going coarser, is the
  // finest that does.
  for (int zoom = fit.bestZoom - 1; !fit.fits && zoom >= kCoarsestZoom; --zoom) {
    const std::optional<std::size_t> tiles = tilesAt(zoom);
    if (tiles && *tiles <= maxTiles) {
      fit.choice.zoom = zoom;
      fit.choice.tileMetresPerPixel = static_cast<double>(TileSpanM(zoom)) / 256.0;
      fit.tiles = tiles;
      fit.fits = true;
    }
  }
  return fit;
}

}  // namespace velkor::host
