#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "grid/velkor_coord_transform.h"
#include "layer_test_support.h"

namespace velkor::testing {

// Requests on the provider's grid placed by grid position. At zoom 17 a
// pixel is one metre, and next to the central meridian at 15E 50N the grid
// runs along the meridians, so a request's samples fall where asked to within
// a small fraction of a pixel.
class ProviderSpot {
 public:
  static constexpr std::int32_t kZoom = 17;

  ProviderSpot() {
    const PixelPoint p = grid_.GeoToPixel(15.0005, 50.00005, kZoom);
    const auto x = static_cast<std::int32_t>(p.x), y = static_cast<std::int32_t>(p.y);
    tile_ = TileKey{x - x % 256, y - y % 256, kZoom};
  }

  // The tile around 15.0005E 50.00005N; positions below are relative to
  // its top-left pixel.
  const TileKey& tile() const { return tile_; }

  // Longitude and latitude of the grid position (x, y), by Newton steps.
  std::pair<double, double> GeoAt(double x, double y) const {
    const double gx = tile_.x + x, gy = tile_.y + y;
    double lon = 15.0005, lat = 50.00005;
    constexpr double h = 1e-6;
    for (int step = 0; step < 8; ++step) {
      const PixelPoint p = grid_.GeoToPixel(lon, lat, kZoom);
      const PixelPoint pl = grid_.GeoToPixel(lon + h, lat, kZoom);
      const PixelPoint pb = grid_.GeoToPixel(lon, lat + h, kZoom);
      const double a = (pl.x - p.x) / h, b = (pb.x - p.x) / h;
      const double c = (pl.y - p.y) / h, d = (pb.y - p.y) / h;
      const double ex = gx - p.x, ey = gy - p.y;
      const double det = a * d - b * c;
      lon += (d * ex - b * ey) / det;
      lat += (a * ey - c * ex) / det;
    }
    return {lon, lat};
  }

  // A request whose first sample lies at (x0, y0) and last at (x1, y1).
  DataRequestRecord Rect(double x0, double y0, double x1, double y1, std::uint32_t width,
                         std::uint32_t height) const {
    const auto [west, north] = GeoAt(x0, y0);
    const auto [east, south] = GeoAt(x1, y1);
    return Head(west, north, east, south, width, height, kZoom);
  }

  // How many tiles the provider lists for a request.
  std::size_t TileCount(const DataRequestRecord& r) const {
    TileList tiles;
    grid_.GetTiles(GeoBounds{r.west, r.south, r.east, r.north}, r.zoom, tiles);
    return tiles.size();
  }

  // Grid position of a request's sample in column c of its first row,
  // relative to the tile.
  double ColumnOf(const DataRequestRecord& r, std::uint32_t c) const {
    const double step = r.width > 1 ? (r.east - r.west) / (r.width - 1) : 0.0;
    return grid_.GeoToPixel(c * step + r.west, r.north, kZoom).x - tile_.x;
  }

 private:
  VelkorCoordTransform grid_{LayerKind::Map};
  TileKey tile_;
};

}  // namespace velkor::testing
