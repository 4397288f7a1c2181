// GET /tiles/...: XYZ tiles of WebMercatorQuad and their TileJSON.
//
//   /tiles/{layer}/{z}/{x}/{y}.png    256 x 256 (.jpg too; @2x before the
//                                     dot for 512 x 512 over the same area)
//   /tiles/{layer}.json               TileJSON 3.0.0
//
// and WMTS 1.0.0 (WebMercatorQuad and WorldCRS84Quad):
//
//   /wmts?SERVICE=WMTS&REQUEST=...    GetCapabilities and GetTile by KVP
//   /wmts/1.0.0/WMTSCapabilities.xml  the capabilities, REST
//   /wmts/1.0.0/{layer}/default/{set}/{matrix}/{row}/{col}.png (.jpg)
//
// A WorldCRS84Quad tile is the EPSG:4326 map of its square, exact as a
// GetMap in EPSG:4326 is.
//
// A tile is the Web Mercator map of its square, made as a GetMap in
// EPSG:3857 is: each pixel the plug-in's own sample at its centre. Where the
// tile leaves the coverage it is transparent (white in a JPEG), as a
// transparent GetMap is, and a tile wholly outside is the transparent tile:
// one rule, so that a client needs no case for a missing tile. A path that
// names no tile (a zoom out of range, x or y outside the grid, an unknown
// layer or format) is 404. Every answer allows pages of any origin to use it
// (Access-Control-Allow-Origin: *), as WebGL maps need.
#pragma once

#include <string>
#include <string_view>

#include "host/session/geo_rect.h"
#include "host/sources/fetch_interest.h"
#include "serve/service/answer.h"
#include "serve/wms/tile_grid.h"
#include "serve/wms/wmts.h"

namespace velkor::serve {

class MapRenderer;

class TileService {
 public:
  TileService(MapRenderer& renderer, const host::GeoRect& coverage);

  // path: what follows "/tiles/". baseUrl: "http://HOST:PORT" as the client
  // reached the server, for the TileJSON's links. callerGone: cancelled
  // when the client closes its connection, which ends its tile (null:
  // never).
  Answer Handle(std::string_view path, const std::string& baseUrl,
                const host::CancelToken* callerGone = nullptr) const;

  // path: "/wmts" and what follows it; rawQuery as sent, still
  // percent-encoded.
  Answer HandleWmts(std::string_view path, std::string_view rawQuery, const std::string& baseUrl,
                    const host::CancelToken* callerGone = nullptr) const;

  const ZoomRange& Zooms() const { return zooms_; }

 private:
  Answer Xyz(std::string_view path, const std::string& baseUrl,
             const host::CancelToken* callerGone) const;
  Answer Wmts(std::string_view path, std::string_view rawQuery, const std::string& baseUrl,
              const host::CancelToken* callerGone) const;
  Answer Tile(const std::string& layer, bool webMercator, const host::GeoRect& extent, int edgePx,
              ImageFormat format, const host::CancelToken* callerGone) const;
  Answer Tile(const WmtsTile& tile, const host::CancelToken* callerGone) const;
  Answer TileJson(const std::string& layer, const std::string& baseUrl) const;
  WmtsDescription Description(const std::string& baseUrl) const;

  MapRenderer& renderer_;
  const host::GeoRect coverage_;
  const ZoomRange zooms_;
  const ZoomRange crs84Zooms_;
};

}  // namespace velkor::serve
