#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grid/geo_bounds.h"
#include "grid/pixel_point.h"
#include "grid/pixel_row_sink.h"
#include "grid/tile_key.h"
#include "grid/url_list.h"

namespace velkor {

// The most tiles one request may list. A screen-sized request needs a few
// dozen at any zoom; 65536 tiles of 256 x 256 pixels are a 65536 x 65536
// pixel image, beyond anything the host can ask for in one piece. Requests
// over it (a continent at zoom 19, or a rectangle far larger than the
// coverage area) are refused before the list grows, instead of building
// millions of keys that the URL step would reject anyway.
inline constexpr std::int64_t kMaxTilesPerRequest = 65536;

// A tiled raster grid: geographic points to global pixels, tile size, zoom
// levels, tile URLs. Transforms are plain local objects of the operation that
// uses them, never deleted through this interface, hence no virtual
// destructor. All operations are const: any number of threads may share one.
class CoordTransform {
 public:
  // Slot 0. Only for a zoom that NormalizeZoom produced.
  virtual PixelPoint GeoToPixel(double longitude, double latitude, std::int32_t zoom) const = 0;
  // Slots 1 and 2: tile size in pixels, positive.
  virtual std::int32_t GetTileWidth() const = 0;
  virtual std::int32_t GetTileHeight() const = 0;
  // Slot 3. false: the grid has no level for this zoom.
  virtual bool NormalizeZoom(std::int32_t zoom, std::int32_t& normalised) const = 0;
  // Slot 4. Empty when the tile has no URL.
  virtual std::u16string GetTileUrl(const TileKey& tile) const = 0;
  // Slot 5: appends the tiles covering bounds at zoom (not yet normalised),
  // row by row from the top, left to right; a complete rectangular block.
  virtual void GetTiles(const GeoBounds& bounds, std::int32_t zoom, TileList& tiles) const;
  // Slot 6: GeoToPixel of every point (longitudes[c], latitudes[r]) of a
  // grid of columns x rows points, handed to sink one row at a time from row
  // 0, bit for bit what GeoToPixel gives for each point. This default calls
  // GeoToPixel point by point; a grid whose projection has work that depends
  // on the latitude alone does that work once per row instead. Memory: a few
  // doubles per column.
  virtual void GeoToPixelRows(const double* longitudes, std::size_t columns,
                              const double* latitudes, std::size_t rows, std::int32_t zoom,
                              PixelRowSink& sink) const;

  // One URL per tile, in tile order, appended to urls; or none at all: on the
  // first tile without URL, urls is emptied (also of what it held before) and
  // the result is false.
  bool MakeUrls(const TileList& tiles, UrlList& urls) const;

 protected:
  CoordTransform() = default;
  CoordTransform(const CoordTransform&) = default;
  CoordTransform& operator=(const CoordTransform&) = default;
  ~CoordTransform() = default;
};

}  // namespace velkor
