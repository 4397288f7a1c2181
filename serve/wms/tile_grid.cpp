/*
 * Works out the edges of a tile in each of the two grids, the zooms worth serving over a coverage
 * box, and whether a tile misses a box. For the zoom range, HoldsCentre finds the coarsest zoom at
 * which the box would show a pixel, and NearestFinest the zoom that comes closest to the
 * provider's own resolution. Nothing here keeps state, and rectangles are built in the order west,
 * south, east, north.
 */
#include "serve/wms/tile_grid.h"

#include <cmath>

#include "host/session/web_mercator.h"
#include "host/session/zoom_choice.h"
#include "host/sources/provider_grid.h"
#include "serve/wms/query_params.h"

namespace velkor::serve {

namespace {

constexpr double kHalfWorld = host::kWebMercatorHalfWorldM;

// Whether some i of [0, count) has low <= first + (i + 1/2) step <= high.
bool HoldsCentre(double first, double step, long long count, double low, double high) {
  // Solved for i, with both bounds rounded inwards. With first 0 and step 1, a box from 0.6 to 1.4
  // gives a = 1 and b = 0: it falls between the centres 0.5 and 1.5, so the answer is false.
  const double a = std::ceil((low - first) / step - 0.5);
  const double b = std::floor((high - first) / step - 0.5);
  return std::fmax(a, 0.0) <= std::fmin(b, static_cast<double>(count - 1));
}

double ProviderFinestMetresPerPixel() {
  return static_cast<double>(host::TileSpanM(host::kFinestZoom)) / kTileEdgePx;
}

// The zoom of zooms [0, kMaxGridZoom] whose pixel at the coverage's centre,
// as metresPerPixel(z) measures it, lies nearest the provider's finest.
template <typename Mpp>
int NearestFinest(Mpp metresPerPixel) {
  const double finest = ProviderFinestMetresPerPixel();
  int best = 0;
  double bestDistance = INFINITY;
  for (int z = 0; z <= kMaxGridZoom; ++z) {
    // The logarithm compares by ratio: against a finest pixel of 1 m, 1.4 m (0.34) beats 0.7 m
    // (0.36), although 0.7 is nearer by plain difference.
    const double distance = std::fabs(std::log(metresPerPixel(z) / finest));
    if (distance <= bestDistance) {  // a tie keeps the finer zoom
      bestDistance = distance;
      best = z;
    }
  }
  return best;
}

}  // namespace

host::GeoRect WebMercatorTileBounds(const TileAddress& t) {
  const double span = 2 * kHalfWorld / static_cast<double>(1LL << t.z);
  // Rows count from the north, so y + 1 gives the south edge. At z 1, x 1, y 0 the span is
  // kHalfWorld and the tile runs from 0 to kHalfWorld on both axes.
  return {-kHalfWorld + t.x * span, kHalfWorld - (t.y + 1) * span, -kHalfWorld + (t.x + 1) * span,
          kHalfWorld - t.y * span};
}

host::GeoRect Crs84TileBounds(const TileAddress& t) {
  const double span = 180.0 / static_cast<double>(1LL << t.z);
  return {-180.0 + t.x * span, 90.0 - (t.y + 1) * span, -180.0 + (t.x + 1) * span,
          90.0 - t.y * span};
}

ZoomRange WebMercatorZooms(const host::GeoRect& c) {
  ZoomRange range;
  const double west = host::LongitudeToMercatorX(c.west), east = host::LongitudeToMercatorX(c.east);
  // Rows from the north: by the negated northing.
  const double north = -host::LatitudeToMercatorY(c.north);
  const double south = -host::LatitudeToMercatorY(c.south);
  range.min = kMaxGridZoom;
  for (int z = 0; z <= kMaxGridZoom; ++z) {
    const long long pixels = (1LL << z) * kTileEdgePx;
    const double step = 2 * kHalfWorld / static_cast<double>(pixels);
    if (HoldsCentre(-kHalfWorld, step, pixels, west, east) &&
        HoldsCentre(-kHalfWorld, step, pixels, north, south)) {
      range.min = z;
      break;
    }
  }
  const double x = host::LongitudeToMercatorX((c.west + c.east) / 2);
  const double y = host::LatitudeToMercatorY((c.south + c.north) / 2);
  // Mercator scale changes with latitude, so the pixel is measured on a tile-sized square centred
  // on the coverage, not on a tile of the grid.
  range.max = NearestFinest([&](int z) {
    const double span = 2 * kHalfWorld / static_cast<double>(1LL << z);
    const host::MercatorGrid tile{x - span / 2, y - span / 2, x + span / 2,
                                  y + span / 2, kTileEdgePx,  kTileEdgePx};
    return host::OutputMetresPerPixel(host::CentreScaleRect(tile), 2, 2);
  });
  // Keeps the range from being empty when the coverage is tiny: min 18 with max 17 becomes 18 to
  // 18.
  if (range.max < range.min) range.max = range.min;
  return range;
}

ZoomRange Crs84Zooms(const host::GeoRect& c) {
  ZoomRange range;
  range.min = kMaxGridZoom;
  for (int z = 0; z <= kMaxGridZoom; ++z) {
    const long long columns = (2LL << z) * kTileEdgePx, rows = (1LL << z) * kTileEdgePx;
    const double step = 180.0 / static_cast<double>(rows);
    // Latitudes are negated so that the row index rises southwards from the north edge.
    if (HoldsCentre(-180.0, step, columns, c.west, c.east) &&
        HoldsCentre(-90.0, step, rows, -c.north, -c.south)) {
      range.min = z;
      break;
    }
  }
  const double lon = (c.west + c.east) / 2, lat = (c.south + c.north) / 2;
  range.max = NearestFinest([&](int z) {
    const double step = 180.0 / static_cast<double>((1LL << z) * kTileEdgePx);
    return host::OutputMetresPerPixel(
        {lon - step / 2, lat - step / 2, lon + step / 2, lat + step / 2}, 2, 2);
  });
  if (range.max < range.min) range.max = range.min;
  return range;
}

bool WebMercatorTileOutside(const TileAddress& tile, const host::GeoRect& box) {
  const host::GeoRect m = WebMercatorTileBounds(tile);
  // The comparisons are strict: a tile that only touches the box's edge is not outside.
  return host::MercatorXToLongitude(m.east) < box.west ||
         host::MercatorXToLongitude(m.west) > box.east ||
         host::MercatorYToLatitude(m.north) < box.south ||
         host::MercatorYToLatitude(m.south) > box.north;
}

}  // namespace velkor::serve
