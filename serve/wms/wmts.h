// WMTS 1.0.0: the capabilities document, and GetTile by key-value pairs and
// by the REST template, with the two tile matrix sets of the OGC's
// well-known definitions: WebMercatorQuad (EPSG:3857) and WorldCRS84Quad
// (longitude and latitude, 2 x 1 tiles at matrix 0).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/session/geo_rect.h"
#include "serve/wms/query_params.h"
#include "serve/wms/tile_grid.h"

namespace velkor::serve {

enum class TileMatrixSet { WebMercatorQuad, WorldCRS84Quad };

struct WmtsTile {
  std::string layer;
  TileMatrixSet set = TileMatrixSet::WebMercatorQuad;
  TileAddress tile;  // z: the tile matrix; x: TileCol; y: TileRow
  ImageFormat format = ImageFormat::Png;
};

// An OWS exception: its code, the parameter it is about, the HTTP status.
struct WmtsError {
  std::string code;  // "InvalidParameterValue", "TileOutOfRange", ...
  std::string locator;
  std::string message;
  int httpStatus = 400;
};

// The ExceptionReport of OWS 1.1.
std::string WmtsExceptionReport(const WmtsError& error);

struct WmtsDescription {
  std::string baseUrl;  // "http://HOST:PORT"
  host::GeoRect coverage;
  ZoomRange mercatorZooms;
  ZoomRange crs84Zooms;
};

std::string WmtsCapabilities(const WmtsDescription& service);

// What a KVP request asks for: the capabilities, or a tile (checked).
enum class WmtsOperation { GetCapabilities, GetTile };
bool ParseWmtsKvp(const QueryParams& params, const WmtsDescription& service,
                  WmtsOperation& operation, WmtsTile& tile, WmtsError& error);

// The REST tile path after "/wmts/1.0.0/":
// "{layer}/{style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}.{png|jpg}".
// false with the error; a path of another shape is 404.
bool ParseWmtsRest(std::string_view path, const WmtsDescription& service, WmtsTile& tile,
                   WmtsError& error);

}  // namespace velkor::serve
