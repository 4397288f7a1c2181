/*
 * Turns a WMTS request, given as key-value pairs or as a REST path, into a checked WmtsTile, or
 * into a WmtsError that WmtsExceptionReport writes as XML. Both parsers only take their input
 * apart and test its shape; the values go through CheckTile, so that both forms obey the same
 * rules. They differ in the strictness of the layer's spelling and in the HTTP status. After a
 * false answer the error counts and the tile may be half filled.
 */
#include "serve/wms/wmts.h"

#include <charconv>
#include <string>

#include "serve/wms/service_exception.h"
#include "serve/wms/tile_grid.h"

namespace velkor::serve {

namespace {

// Answers false in every case, so that a check can fill the error and leave in one return
// statement. All four fields are set, so nothing of an earlier error remains.
bool Fail(WmtsError& error, const char* code, std::string locator, std::string message,
          int status = 400) {
  error.code = code;
  error.locator = std::move(locator);
  error.message = std::move(message);
  error.httpStatus = status;
  return false;
}

// Keeps long input from swelling the message: 32 bytes stay whole, and from 33 on the text is cut
// and marked with dots. XML escaping happens later, in WmtsExceptionReport.
std::string Cut(std::string_view text) {
  return std::string(text.substr(0, 32)) + (text.size() > 32 ? "..." : "");
}

// The parts a GetTile names, checked in the order of the standard's table.
bool CheckTile(std::string_view layer, std::string_view style, std::string_view set,
               std::string_view matrix, std::string_view row, std::string_view col,
               std::optional<ImageFormat> format, const WmtsDescription& service, WmtsTile& tile,
               WmtsError& error) {
  // Stores the server's spelling, so "SAT" in a key-value request becomes "sat" in the tile.
  tile.layer = KnownLayer(layer);
  if (tile.layer.empty()) {
    return Fail(error, "InvalidParameterValue", "LAYER",
                "no layer '" + Cut(layer) + "'; the layers are sat, map and hybrid");
  }
  // An empty style means the default one; ParseWmtsKvp relies on this when STYLE is missing.
  if (!style.empty() && !EqualsIgnoringCase(style, "default")) {
    return Fail(error, "InvalidParameterValue", "STYLE",
                "no style '" + Cut(style) + "'; the layers have only the default style");
  }
  if (set == "WebMercatorQuad") {
    tile.set = TileMatrixSet::WebMercatorQuad;
  } else if (set == "WorldCRS84Quad") {
    tile.set = TileMatrixSet::WorldCRS84Quad;
  } else {
    return Fail(error, "InvalidParameterValue", "TILEMATRIXSET",
                "no tile matrix set '" + Cut(set) + "'; use WebMercatorQuad or WorldCRS84Quad");
  }
  // Callers pass nullopt for a format they do not recognise, rather than failing themselves, so
  // that the error is reported in its turn after layer, style and set.
  if (!format) {
    return Fail(error, "InvalidParameterValue", "FORMAT",
                "the format is not offered; use image/png or image/jpeg");
  }
  tile.format = *format;
  // The set has to be known by now, because each has its own zoom range and, below, its own number
  // of columns.
  const ZoomRange& zooms =
      tile.set == TileMatrixSet::WebMercatorQuad ? service.mercatorZooms : service.crs84Zooms;
  long long z = 0;
  // The upper bound on z must hold before the shift that computes the rows. The lower bound waits
  // until the end.
  if (!ParseTileNumber(matrix, z) || z > zooms.max) {
    return Fail(
        error, "InvalidParameterValue", "TILEMATRIX",
        "no tile matrix '" + Cut(matrix) + "'; the matrices are 0 to " + std::to_string(zooms.max));
  }
  tile.tile.z = static_cast<int>(z);
  const long long rows = 1LL << z;
  // Matrix 3 has 8 rows in both sets, but 8 columns in WebMercatorQuad and 16 in WorldCRS84Quad,
  // so TILECOL 12 is valid only in the latter.
  const long long cols = tile.set == TileMatrixSet::WebMercatorQuad ? rows : 2 * rows;
  // Text that is no plain number, such as "-1", gets the same TileOutOfRange as a row that is too
  // large. The parse comes first, as the comparison reads what it stored.
  if (!ParseTileNumber(row, tile.tile.y) || tile.tile.y >= rows) {
    return Fail(error, "TileOutOfRange", "TILEROW",
                "TILEROW '" + Cut(row) + "' lies outside 0 to " + std::to_string(rows - 1));
  }
  if (!ParseTileNumber(col, tile.tile.x) || tile.tile.x >= cols) {
    return Fail(error, "TileOutOfRange", "TILECOL",
                "TILECOL '" + Cut(col) + "' lies outside 0 to " + std::to_string(cols - 1));
  }
  // The capabilities list these coarse matrices too, so the identifier is a valid one and the
  // answer is TileOutOfRange, not InvalidParameterValue.
  if (z < zooms.min) {
    return Fail(error, "TileOutOfRange", "TILEMATRIX",
                "tile matrix " + std::to_string(z) + " is not served; the served ones are " +
                    std::to_string(zooms.min) + " to " + std::to_string(zooms.max));
  }
  return true;
}

std::optional<ImageFormat> MediaFormat(std::string_view text) {
  if (EqualsIgnoringCase(text, "image/png")) return ImageFormat::Png;
  if (EqualsIgnoringCase(text, "image/jpeg")) return ImageFormat::Jpeg;
  return std::nullopt;
}

}  // namespace

std::string WmtsExceptionReport(const WmtsError& error) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows/1.1\" version=\"1.1.0\" "
      "xml:lang=\"en\">\n  <ows:Exception exceptionCode=\"" +
      EscapeXml(error.code) + "\"";
  // The attribute is left out when no single parameter is to blame, as for a REST path of the
  // wrong shape. httpStatus does not appear in the document; it is for whoever sends the response.
  if (!error.locator.empty()) xml += " locator=\"" + EscapeXml(error.locator) + "\"";
  xml += ">\n    <ows:ExceptionText>" + EscapeXml(error.message) +
         "</ows:ExceptionText>\n  </ows:Exception>\n</ows:ExceptionReport>\n";
  return xml;
}

bool ParseWmtsKvp(const QueryParams& params, const WmtsDescription& service,
                  WmtsOperation& operation, WmtsTile& tile, WmtsError& error) {
  // A missing parameter and an empty one look the same from here on.
  const auto value = [&params](const char* name) -> std::string_view {
    const std::string* v = params.Find(name);
    return v == nullptr ? std::string_view{} : std::string_view(*v);
  };
  // SERVICE may be missing; only a different service name is refused.
  const std::string_view serviceName = value("SERVICE");
  if (!serviceName.empty() && !EqualsIgnoringCase(serviceName, "WMTS")) {
    return Fail(error, "InvalidParameterValue", "SERVICE",
                "SERVICE '" + Cut(serviceName) + "' is not offered here; this is a WMTS");
  }
  const std::string_view request = value("REQUEST");
  if (request.empty()) {
    return Fail(error, "MissingParameterValue", "REQUEST", "the parameter REQUEST is missing");
  }
  // Leaves before VERSION is read, so a capabilities request passes with any version, and tile
  // stays untouched.
  if (EqualsIgnoringCase(request, "GetCapabilities")) {
    operation = WmtsOperation::GetCapabilities;
    return true;
  }
  if (!EqualsIgnoringCase(request, "GetTile")) {
    return Fail(error, "OperationNotSupported", "REQUEST",
                "REQUEST '" + Cut(request) + "' is not supported; use GetCapabilities or GetTile",
                501);
  }
  operation = WmtsOperation::GetTile;
  const std::string_view version = value("VERSION");
  if (!version.empty() && version != "1.0.0") {
    return Fail(error, "InvalidParameterValue", "VERSION",
                "VERSION '" + Cut(version) + "' is not spoken; use 1.0.0");
  }
  // Looks for gaps before judging any value: an unknown LAYER together with no TILECOL reports the
  // missing TILECOL. STYLE is not in the list, since CheckTile takes an empty one.
  for (const char* name :
       {"LAYER", "TILEMATRIXSET", "TILEMATRIX", "TILEROW", "TILECOL", "FORMAT"}) {
    if (value(name).empty()) {
      return Fail(error, "MissingParameterValue", name,
                  std::string("the parameter ") + name + " is missing");
    }
  }
  return CheckTile(value("LAYER"), value("STYLE"), value("TILEMATRIXSET"), value("TILEMATRIX"),
                   value("TILEROW"), value("TILECOL"), MediaFormat(value("FORMAT")), service, tile,
                   error);
}

bool ParseWmtsRest(std::string_view path, const WmtsDescription& service, WmtsTile& tile,
                   WmtsError& error) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    // Stops at the seventh part, which is enough to know that the path is too long, so a path full
    // of slashes cannot grow the vector. A trailing slash also counts, as an empty part.
    if (slash == std::string_view::npos || parts.size() > 6) break;
    path = path.substr(slash + 1);
  }
  const auto notATile = [&error] {
    return Fail(error, "InvalidParameterValue", "",
                "a tile is /wmts/1.0.0/LAYER/STYLE/TILEMATRIXSET/TILEMATRIX/TILEROW/TILECOL.png "
                "(or .jpg)",
                404);
  };
  if (parts.size() != 6) return notATile();
  std::string_view last = parts[5];
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return notATile();
  const std::string_view extension = last.substr(dot + 1);
  // Any other extension leaves the format empty, and CheckTile reports it.
  std::optional<ImageFormat> format;
  if (extension == "png") format = ImageFormat::Png;
  if (extension == "jpg") format = ImageFormat::Jpeg;
  // One URL per tile: the names as the template has them.
  if (KnownLayer(parts[0]) != parts[0]) {
    return Fail(error, "InvalidParameterValue", "LAYER",
                "no layer '" + Cut(parts[0]) + "'; the layers are sat, map and hybrid", 404);
  }
  // An empty layer part gets past the spelling test, since KnownLayer answers an empty string for
  // it, and is refused in here.
  if (!CheckTile(parts[0], parts[1], parts[2], parts[3], parts[4], last.substr(0, dot), format,
                 service, tile, error)) {
    // In a path a wrong value means that no such resource exists, hence 404 in place of
    // CheckTile's 400. TileOutOfRange keeps its 400.
    if (error.code == "InvalidParameterValue") error.httpStatus = 404;
    return false;
  }
  return true;
}

}  // namespace velkor::serve
