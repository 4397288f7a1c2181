/*
 * Turns the paths of XYZ tiles, TileJSON and WMTS into answers. Handle and HandleWmts are the ways
 * in: each passes its path to Xyz or Wmts and adds the cross-origin header to whatever comes back,
 * errors included. The two routes parse differently but meet in one Tile method, which builds a
 * MapRequest and calls the renderer. The coverage and the zoom ranges drawn from it are fixed at
 * construction, so the tiles accepted and the documents that advertise them rest on the same
 * numbers.
 */
#include "serve/service/tile_service.h"

#include <exception>
#include <new>

#include "serve/map/map_renderer.h"
#include "serve/wms/capabilities.h"
#include "serve/wms/map_request.h"

namespace velkor::serve {

namespace {

Answer Plain(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.mediaType = "text/plain; charset=utf-8";
  answer.body = std::move(text) + "\n";
  answer.kind = "error";
  return answer;
}

// Escaped for a JSON string.
std::string JsonText(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Quotes and backslashes get a backslash before them, while control characters are dropped.
    // The cast matters where char is signed: the bytes of UTF-8 text above 0x7F would be negative
    // there and be dropped too.
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out;
}

// Any name other than "sat" and "map" gets the hybrid title, so the name must have been checked
// before, as Xyz does.
const char* LayerTitle(const std::string& layer) {
  if (layer == "sat") return "Aerial imagery";
  if (layer == "map") return "Map sheets";
  return "Hybrid";
}

Answer WmtsException(const WmtsError& error) {
  Answer answer;
  answer.status = error.httpStatus;
  answer.mediaType = "text/xml";
  answer.body = WmtsExceptionReport(error);
  answer.kind = "exception";
  return answer;
}

}  // namespace

// The zoom ranges are worked out once for each of the two grids, since a zoom level covers
// different ground in each.
TileService::TileService(MapRenderer& renderer, const host::GeoRect& coverage)
    : renderer_(renderer),
      coverage_(coverage),
      zooms_(WebMercatorZooms(coverage)),
      crs84Zooms_(Crs84Zooms(coverage)) {}

WmtsDescription TileService::Description(const std::string& baseUrl) const {
  return {baseUrl, coverage_, zooms_, crs84Zooms_};
}

namespace {

// Web maps load tiles, TileJSON and capabilities from pages of other
// origins, and WebGL maps may use a tile only if the answer allows it.
Answer Shared(Answer answer) {
  answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return answer;
}

}  // namespace

Answer TileService::HandleWmts(std::string_view path, std::string_view rawQuery,
                               const std::string& baseUrl,
                               const host::CancelToken* callerGone) const {
  return Shared(Wmts(path, rawQuery, baseUrl, callerGone));
}

Answer TileService::Handle(std::string_view path, const std::string& baseUrl,
                           const host::CancelToken* callerGone) const {
  return Shared(Xyz(path, baseUrl, callerGone));
}

Answer TileService::Wmts(std::string_view path, std::string_view rawQuery,
                         const std::string& baseUrl, const host::CancelToken* callerGone) const {
  // The same description feeds the capabilities document and both WMTS parsers, so a request is
  // checked against what the service advertises.
  const WmtsDescription service = Description(baseUrl);
  const auto capabilities = [&] {
    Answer answer;
    answer.mediaType = "text/xml";
    answer.body = WmtsCapabilities(service);
    answer.kind = "GetCapabilities";
    answer.operation = "GetCapabilities";
    return answer;
  };
  WmtsTile tile;
  WmtsError error;
  if (path == "/wmts") {
    QueryParams params;
    // The parser writes its reason straight into error.message, so only the code is left to set.
    if (!QueryParams::Parse(rawQuery, params, error.message)) {
      error.code = "InvalidParameterValue";
      return WmtsException(error);
    }
    WmtsOperation operation = WmtsOperation::GetCapabilities;
    if (!ParseWmtsKvp(params, service, operation, tile, error)) return WmtsException(error);
    return operation == WmtsOperation::GetCapabilities ? capabilities() : Tile(tile, callerGone);
  }
  constexpr std::string_view kRest = "/wmts/1.0.0/";
  // substr cuts to what is there, so a path shorter than the prefix compares unequal instead of
  // failing.
  if (path.substr(0, kRest.size()) != kRest) {
    return Plain(404, "nothing here; WMTS is at /wmts and /wmts/1.0.0/WMTSCapabilities.xml");
  }
  path.remove_prefix(kRest.size());
  if (path == "WMTSCapabilities.xml") return capabilities();
  if (!ParseWmtsRest(path, service, tile, error)) return WmtsException(error);
  return Tile(tile, callerGone);
}

Answer TileService::Tile(const WmtsTile& tile, const host::CancelToken* callerGone) const {
  // Only the CRS flag and the function for the bounds differ between the two sets. The bounds must
  // be in the units of the flag's CRS, metres or degrees, because the renderer gets them as a bare
  // rectangle.
  if (tile.set == TileMatrixSet::WebMercatorQuad) {
    return Tile(tile.layer, true, WebMercatorTileBounds(tile.tile), kTileEdgePx, tile.format,
                callerGone);
  }
  return Tile(tile.layer, false, Crs84TileBounds(tile.tile), kTileEdgePx, tile.format, callerGone);
}

Answer TileService::Xyz(std::string_view path, const std::string& baseUrl,
                        const host::CancelToken* callerGone) const {
  constexpr std::string_view kJson = ".json";
  // A tile's path has slashes, so a name without one that ends in ".json" can only mean TileJSON.
  // A bare ".json" has no layer name before it and goes on to the tile parser, which reports the
  // error.
  if (path.find('/') == std::string_view::npos && path.size() > kJson.size() &&
      path.substr(path.size() - kJson.size()) == kJson) {
    const std::string_view name = path.substr(0, path.size() - kJson.size());
    const std::string layer = KnownLayer(name);
    // The name must equal what KnownLayer returns, so only the exact spelling has a document. At
    // most 32 characters of an unknown name are repeated in the reply.
    if (layer.empty() || layer != name) {
      return Plain(404, "no layer '" + std::string(name.substr(0, 32)) +
                            "'; the layers are sat, map and hybrid");
    }
    return TileJson(layer, baseUrl);
  }
  std::string error;
  const std::optional<XyzPath> tile = ParseXyzPath(path, zooms_, error);
  if (!tile) return Plain(404, error);
  return Tile(tile->layer, true, WebMercatorTileBounds(tile->tile), tile->edgePx, tile->format,
              callerGone);
}

// Every tile ends here as a square map of one layer. Three outcomes are told apart: a refusal from
// the renderer keeps its own status and retry headers, running out of memory is 503, and any other
// standard exception is 500, so none of these leaves the service as an exception.
Answer TileService::Tile(const std::string& layer, bool webMercator, const host::GeoRect& extent,
                         int edgePx, ImageFormat format,
                         const host::CancelToken* callerGone) const {
  MapRequest request;
  request.crs = webMercator ? MapCrs::WebMercator : MapCrs::Geographic;
  request.layers = {layer};
  request.extent = extent;
  request.width = request.height = edgePx;
  request.format = format;
  // Outside the coverage: transparent in a PNG, the white background in a
  // JPEG.
  request.transparent = format == ImageFormat::Png;
  MapImage image;
  WmsError error;
  try {
    if (!renderer_.Render(request, callerGone, image, error)) {
      Answer refused = Plain(error.httpStatus, error.message);
      if (error.retryAfterSeconds > 0) {
        refused.headers.emplace_back("Retry-After", std::to_string(error.retryAfterSeconds));
      }
      if (error.closeConnection) refused.headers.emplace_back("Connection", "close");
      return refused;
    }
  } catch (const std::bad_alloc&) {
    return Plain(503, "out of memory for the tile");
  } catch (const std::exception& e) {
    return Plain(500, std::string("the tile failed: ") + e.what());
  }
  Answer answer;
  answer.mediaType = image.mediaType;
  answer.body.assign(image.body.begin(), image.body.end());
  // A map for the caches: strong ETag and Cache-Control as a GetMap's.
  answer.kind = "GetMap";
  // kind and operation part ways here: the answer is treated as a map, but counted as a tile.
  answer.operation = "GetTile";
  return answer;
}

Answer TileService::TileJson(const std::string& layer, const std::string& baseUrl) const {
  const host::GeoRect& c = coverage_;
  // The first view starts a third of the way up from the lowest zoom, in whole numbers: zooms 6 to
  // 18 give 6 + 12 / 3 = 10.
  const int centreZoom = zooms_.min + (zooms_.max - zooms_.min) / 3;
  std::string json = "{\n";
  json += "  \"tilejson\": \"3.0.0\",\n";
  json += "  \"name\": \"VelkorData " + layer + "\",\n";
  json += "  \"description\": \"" + JsonText(LayerTitle(layer)) + " through VelkorData\",\n";
  json += "  \"attribution\": \"Imagery: the tile provider, through VelkorData\",\n";
  json += "  \"scheme\": \"xyz\",\n";
  // {z}, {x} and {y} stay in the text as they are; the map client fills them in for each tile.
  json += "  \"tiles\": [\"" + JsonText(baseUrl) + "/tiles/" + layer + "/{z}/{x}/{y}.png\"],\n";
  json += "  \"tileSize\": 256,\n";
  json += "  \"minzoom\": " + std::to_string(zooms_.min) + ",\n";
  json += "  \"maxzoom\": " + std::to_string(zooms_.max) + ",\n";
  json += "  \"bounds\": [" + FormatDegrees(c.west) + ", " + FormatDegrees(c.south) + ", " +
          FormatDegrees(c.east) + ", " + FormatDegrees(c.north) + "],\n";
  // Longitude, latitude and zoom, with the position at the middle of the coverage.
  json += "  \"center\": [" + FormatDegrees((c.west + c.east) / 2) + ", " +
          FormatDegrees((c.south + c.north) / 2) + ", " + std::to_string(centreZoom) + "]\n";
  json += "}\n";
  Answer answer;
  answer.mediaType = "application/json";
  answer.body = std::move(json);
  // It names the host the client used: tagged with the capabilities' seed.
  answer.kind = "GetCapabilities";
  answer.operation = "TileJSON";
  return answer;
}

}  // namespace velkor::serve
