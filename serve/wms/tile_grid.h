// The fixed tile grids that web maps ask for: WebMercatorQuad (the z/x/y
// grid of XYZ tiles, y from the top) and, for WMTS, WorldCRS84Quad; which
// zooms the server offers over its coverage; and the XYZ tile path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/session/geo_rect.h"
#include "serve/wms/map_request.h"

namespace velkor::serve {

constexpr int kTileEdgePx = 256;
// z beyond this is refused before any arithmetic: 2^z tiles stay an int.
constexpr int kMaxGridZoom = 30;

struct TileAddress {
  int z = 0;
  long long x = 0, y = 0;
};

// A tile's outer edges: Web Mercator metres in WebMercatorQuad.
host::GeoRect WebMercatorTileBounds(const TileAddress& tile);

// WorldCRS84Quad: 2 x 1 tiles at zoom 0, each 180 degrees square, y from
// the north: degrees, longitude first.
host::GeoRect Crs84TileBounds(const TileAddress& tile);

// The zooms of WebMercatorQuad served over the coverage. From the coarsest
// zoom at which the coverage box holds a pixel's centre (below it the
// coverage would show as nothing at all) to the zoom whose pixel at the
// coverage's centre lies nearest, by ratio, the provider's finest pixel
// (the rule that picks the plug-in's zoom): finer tiles would only magnify
// the finest ones, which a client does better by scaling its own.
struct ZoomRange {
  int min = 0, max = 0;
};
ZoomRange WebMercatorZooms(const host::GeoRect& coverage);
// The same rule on WorldCRS84Quad.
ZoomRange Crs84Zooms(const host::GeoRect& coverage);

// Whether the tile lies wholly outside the box (degrees).
bool WebMercatorTileOutside(const TileAddress& tile, const host::GeoRect& box);

// "{layer}/{z}/{x}/{y}.png", ".jpg", with "@2x" before the dot for a tile
// of 512 pixels: what follows "/tiles/". Numbers are plain decimals without
// sign or leading zeros, so that each tile has one URL for the caches.
struct XyzPath {
  std::string layer;
  TileAddress tile;
  int edgePx = kTileEdgePx;
  ImageFormat format = ImageFormat::Png;
};
// nullopt, with the reason, unless the path names such a tile of a known
// layer at a zoom of range with x and y inside the grid.
std::optional<XyzPath> ParseXyzPath(std::string_view path, const ZoomRange& zooms,
                                    std::string& error);

// A non-negative decimal without sign or leading zeros, at most nine digits.
bool ParseTileNumber(std::string_view text, long long& out);

// The layer name as the server knows it ("sat", ...), for any case; empty if
// none.
std::string KnownLayer(std::string_view name);

}  // namespace velkor::serve
