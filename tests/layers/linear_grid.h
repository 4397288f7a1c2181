#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grid/coord_transform.h"

namespace velkor::testing {

// A grid whose pixel plane is the coordinate plane itself: GeoToPixel(lon,
// lat) = (lon, lat), so a test puts a sample at an exact grid position.
// Tiles of 256 x 256 pixels; zooms as the provider's (below 8 served as 8,
// above 19 refused). Every GeoToPixel call is recorded.
class LinearGrid : public CoordTransform {
 public:
  struct Call {
    double longitude;
    double latitude;
    std::int32_t zoom;
  };

  // When set, GetTiles hands out exactly these tiles instead of enumerating,
  // and so never calls GeoToPixel itself.
  std::optional<TileList> fixedTiles;
  // The one tile that has no URL.
  std::optional<TileKey> tileWithoutUrl;
  // Replaces the identity, e.g. to produce odd positions.
  std::function<PixelPoint(double, double)> project;

  mutable std::vector<Call> calls;

  PixelPoint GeoToPixel(double longitude, double latitude, std::int32_t zoom) const override {
    calls.push_back(Call{longitude, latitude, zoom});
    return project ? project(longitude, latitude) : PixelPoint{longitude, latitude};
  }
  std::int32_t GetTileWidth() const override { return 256; }
  std::int32_t GetTileHeight() const override { return 256; }
  bool NormalizeZoom(std::int32_t zoom, std::int32_t& normalised) const override {
    normalised = zoom < 8 ? 8 : zoom;
    return zoom <= 19;
  }
  std::u16string GetTileUrl(const TileKey& tile) const override {
    if (tileWithoutUrl && *tileWithoutUrl == tile) return {};
    return u"t/" + Number(tile.x) + u"/" + Number(tile.y) + u"/" + Number(tile.zoom);
  }
  void GetTiles(const GeoBounds& bounds, std::int32_t zoom, TileList& tiles) const override {
    if (fixedTiles) {
      tiles.insert(tiles.end(), fixedTiles->begin(), fixedTiles->end());
      return;
    }
    CoordTransform::GetTiles(bounds, zoom, tiles);
  }

  static std::u16string Number(std::int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
  }
};

// columns x rows tiles of 256 pixels from (x0, y0), row by row as GetTiles
// lists them.
inline TileList TileBlock(std::int32_t x0, std::int32_t y0, std::int32_t columns, std::int32_t rows,
                          std::int32_t zoom) {
  TileList tiles;
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < columns; ++c)
      tiles.push_back(TileKey{x0 + 256 * c, y0 + 256 * r, zoom});
  }
  return tiles;
}

}  // namespace velkor::testing
