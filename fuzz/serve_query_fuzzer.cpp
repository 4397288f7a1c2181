// velkor-serve's reading of what a client sends: the WMS and WMTS queries'
// key-value pairs (QueryParams, the request head, GetMap's parameters,
// EXCEPTIONS and its image, GetTile), the XYZ and WMTS REST tile paths,
// If-None-Match against the answer's tag, and the forwarded fields that name
// the public address. The input is split at newlines: the query, the
// If-None-Match value, then the Host, Forwarded, X-Forwarded-Proto,
// X-Forwarded-Host and X-Forwarded-Prefix fields, then a tile path (read
// both as an XYZ path and as a WMTS REST path).
//
// Invariants: whatever is accepted is within its bounds (a size from 1 to
// the largest edge, a rectangle of finite edges with its minimum below its
// maximum, one to eight known layers); an exception report's message has
// no markup of its own; "*" and the tag itself always match; the public
// address holds only characters fit for a link in XML; a tile accepted by
// any route lies inside its matrix at a served zoom, of a known layer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "serve/ops/entity_tag.h"
#include "serve/service/public_base.h"
#include "serve/wms/map_request.h"
#include "serve/wms/query_params.h"
#include "serve/wms/service_exception.h"
#include "serve/wms/tile_grid.h"
#include "serve/wms/wmts.h"

namespace {

using namespace velkor::serve;

constexpr int kMaxEdge = 4096;

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckMessage(const WmsError& error, WmsVersion version) {
  // A hostile value is quoted cut short: no answer grows with the query.
  Check(error.message.size() < 1024);
  const std::string escaped = EscapeXml(error.message);
  Check(escaped.find('<') == std::string::npos && escaped.find('>') == std::string::npos);
  const std::string report = ExceptionReport(error, version);
  Check(report.find(escaped) != std::string::npos);
}

void Query(std::string_view query) {
  QueryParams params;
  std::string why;
  if (!QueryParams::Parse(query, params, why)) {
    Check(!why.empty());
    return;
  }
  WmsRequestHead head;
  WmsError error;
  if (!ParseRequestHead(params, head, error)) {
    CheckMessage(error, head.version);
    return;
  }
  ExceptionCanvas canvas;
  if (ParseExceptionCanvas(params, kMaxEdge, canvas)) {
    Check(canvas.style != ExceptionStyle::Xml);
    Check(canvas.width >= 1 && canvas.width <= kMaxEdge);
    Check(canvas.height >= 1 && canvas.height <= kMaxEdge);
  }
  MapRequest request;
  if (!ParseMapRequest(params, head.version, kMaxEdge, request, error)) {
    CheckMessage(error, head.version);
    return;
  }
  Check(request.width >= 1 && request.width <= kMaxEdge);
  Check(request.height >= 1 && request.height <= kMaxEdge);
  const auto& e = request.extent;
  Check(std::isfinite(e.west) && std::isfinite(e.east) && std::isfinite(e.south) &&
        std::isfinite(e.north));
  Check(e.west < e.east && e.south < e.north);
  Check(!request.layers.empty() && request.layers.size() <= 8);
  for (const std::string& layer : request.layers) {
    bool known = false;
    for (const std::string& name : LayerNames()) known = known || name == layer;
    Check(known);
  }
}

// The provider's coverage box and the zooms the server derives from it.
WmtsDescription Service() {
  WmtsDescription service;
  service.baseUrl = "http://127.0.0.1:8080";
  service.coverage = {-9, 37, 29, 72};
  service.mercatorZooms = {0, 19};
  service.crs84Zooms = {0, 18};
  return service;
}

void CheckTile(const std::string& layer, const TileAddress& tile, const ZoomRange& zooms,
               long long columnsAtZero) {
  Check(layer == "sat" || layer == "map" || layer == "hybrid");
  Check(tile.z >= zooms.min && tile.z <= zooms.max);
  Check(tile.x >= 0 && tile.x < (columnsAtZero << tile.z));
  Check(tile.y >= 0 && tile.y < (1LL << tile.z));
}

void CheckWmtsError(const WmtsError& error) {
  Check(!error.code.empty() && error.message.size() < 1024);
  Check(error.httpStatus >= 400 && error.httpStatus < 600);
  const std::string report = WmtsExceptionReport(error);
  Check(report.find(EscapeXml(error.message)) != std::string::npos);
}

void Wmts(std::string_view query) {
  QueryParams params;
  std::string why;
  if (!QueryParams::Parse(query, params, why)) return;
  const WmtsDescription service = Service();
  WmtsOperation operation = WmtsOperation::GetCapabilities;
  WmtsTile tile;
  WmtsError error;
  if (!ParseWmtsKvp(params, service, operation, tile, error)) {
    CheckWmtsError(error);
    return;
  }
  if (operation != WmtsOperation::GetTile) return;
  const bool mercator = tile.set == TileMatrixSet::WebMercatorQuad;
  CheckTile(tile.layer, tile.tile, mercator ? service.mercatorZooms : service.crs84Zooms,
            mercator ? 1 : 2);
}

void TilePath(std::string_view path) {
  const WmtsDescription service = Service();
  std::string why;
  if (const std::optional<XyzPath> xyz = ParseXyzPath(path, service.mercatorZooms, why)) {
    CheckTile(xyz->layer, xyz->tile, service.mercatorZooms, 1);
    Check(xyz->edgePx == kTileEdgePx || xyz->edgePx == 2 * kTileEdgePx);
  } else {
    Check(!why.empty() && why.size() < 1024);
  }
  WmtsTile tile;
  WmtsError error;
  if (ParseWmtsRest(path, service, tile, error)) {
    const bool mercator = tile.set == TileMatrixSet::WebMercatorQuad;
    CheckTile(tile.layer, tile.tile, mercator ? service.mercatorZooms : service.crs84Zooms,
              mercator ? 1 : 2);
  } else if (!error.code.empty()) {
    CheckWmtsError(error);
  }
}

void Tags(std::string_view ifNoneMatch, std::string_view body) {
  const std::string tag = StrongEntityTag(body);
  IfNoneMatchHits(ifNoneMatch, tag);  // any answer, but no fault
  Check(IfNoneMatchHits("*", tag));
  Check(IfNoneMatchHits(tag, tag));
  Check(IfNoneMatchHits("W/" + tag, tag));
}

bool FitForLink(const std::string& url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' ||
        c == '\\' || c == '?' || c == '#') {
      return false;
    }
  }
  return true;
}

void Forwarded(const std::vector<std::string_view>& lines) {
  static const char* const kNames[] = {"Host", "Forwarded", "X-Forwarded-Proto", "X-Forwarded-Host",
                                       "X-Forwarded-Prefix"};
  std::map<std::string, std::string, std::less<>> fields;
  for (std::size_t i = 0; i < 5 && 2 + i < lines.size(); ++i) {
    fields[kNames[i]] = std::string(lines[2 + i]);
  }
  PublicBaseRules rules;
  rules.fallbackHost = "127.0.0.1:8080";
  rules.trustedProxies = {"10.0.0.5"};
  const auto header = [&fields](std::string_view name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  for (const char* peer : {"10.0.0.5", "192.0.2.1"}) {
    const PublicBase base = ResolvePublicBase(rules, peer, header);
    Check(base.scheme == "http" || base.scheme == "https");
    Check(FitForLink(base.Url()));
  }
  PublicBase fixed;
  std::string why;
  if (!lines.empty() && ParsePublicUrl(lines[0], fixed, why)) Check(FitForLink(fixed.Url()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  Query(lines[0]);
  Wmts(lines[0]);
  Tags(lines.size() > 1 ? lines[1] : std::string_view{}, lines[0]);
  Forwarded(lines);
  if (lines.size() > 7) TilePath(lines[7]);
  return 0;
}
