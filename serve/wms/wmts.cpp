/*
 * Builds the WMTS capabilities document as one string, from the base address, the coverage and the
 * two zoom ranges in WmtsDescription. The small helpers each return a finished XML fragment, and
 * WmtsCapabilities joins them in document order: service, operations, layers, then the two matrix
 * sets. The identifiers and URL templates written here are what clients send back, so they have to
 * agree with what ParseWmtsKvp and ParseWmtsRest accept.
 */
#include "serve/wms/wmts.h"

#include <charconv>
#include <vector>

#include "host/session/web_mercator.h"
#include "serve/wms/capabilities.h"
#include "serve/wms/service_exception.h"
#include "serve/wms/layer_texts.h"

namespace velkor::serve {

namespace {

constexpr const char* kMercatorCrs = "urn:ogc:def:crs:EPSG::3857";
constexpr const char* kCrs84 = "urn:ogc:def:crs:OGC:1.3:CRS84";
// Scale denominators of matrix 0 (standardised pixels of 0.28 mm): the
// equator's length over 256 pixels, and 180 degrees of it over 256.
constexpr double kMercatorScale0 = 559082264.0287178;
// Half of kMercatorScale0, because a tile of matrix 0 spans 180 degrees here and 360 there. Matrix
// z of this set therefore has the scale of matrix z + 1 of the other.
constexpr double kCrs84Scale0 = 279541132.0143589;

// The shortest text that reads back as the same double.
std::string Exact(double v) {
  // The shortest form of a double takes at most 24 characters, so 40 are enough and the error code
  // needs no test. to_chars writes no terminating zero, hence the string built from the two
  // pointers. It also ignores the locale, so the decimal separator is a point.
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

// CheckTile compares against these same names, and the TileMatrixSetLink elements of each layer
// repeat them; a change here has to be made in all three places.
const char* SetName(TileMatrixSet set) {
  return set == TileMatrixSet::WebMercatorQuad ? "WebMercatorQuad" : "WorldCRS84Quad";
}

// The crs text goes in unescaped, so it must be XML-ready, as the two constants above are. Lower
// corner first, x before y in both systems.
std::string Corners(const char* crs, double minx, double miny, double maxx, double maxy) {
  return std::string("<ows:BoundingBox crs=\"") + crs + "\"><ows:LowerCorner>" + Exact(minx) + " " +
         Exact(miny) + "</ows:LowerCorner><ows:UpperCorner>" + Exact(maxx) + " " + Exact(maxy) +
         "</ows:UpperCorner></ows:BoundingBox>";
}

// Escapes href itself, so callers pass the plain address; escaping it beforehand would double the
// entities. The encoding is written as it stands.
std::string Get(const std::string& href, const char* encoding) {
  return "<ows:Get xlink:href=\"" + EscapeXml(href) +
         "\"><ows:Constraint name=\"GetEncoding\"><ows:AllowedValues><ows:Value>" + encoding +
         "</ows:Value></ows:AllowedValues></ows:Constraint></ows:Get>";
}

std::string Operation(const char* name, const std::string& kvp, const std::string& rest) {
  return std::string("    <ows:Operation name=\"") + name + "\"><ows:DCP><ows:HTTP>" +
         Get(kvp, "KVP") + Get(rest, "RESTful") + "</ows:HTTP></ows:DCP></ows:Operation>\n";
}

std::string Matrices(TileMatrixSet set, const ZoomRange& zooms) {
  const bool mercator = set == TileMatrixSet::WebMercatorQuad;
  const double h = host::kWebMercatorHalfWorldM;
  std::string xml = "    <TileMatrixSet>\n      <ows:Identifier>" + std::string(SetName(set)) +
                    "</ows:Identifier>\n      ";
  // The box spans the whole set, whatever the coverage, and uses the same edges that the layers
  // state for this set.
  xml += mercator ? Corners(kMercatorCrs, -h, -h, h, h) : Corners(kCrs84, -180, -90, 180, 90);
  xml += std::string("\n      <ows:SupportedCRS>") + (mercator ? kMercatorCrs : kCrs84) +
         "</ows:SupportedCRS>\n";
  // Only the Mercator set names a well-known scale set. The schema wants it after SupportedCRS and
  // before the first TileMatrix.
  if (mercator) {
    xml +=
        "      <WellKnownScaleSet>urn:ogc:def:wkss:OGC:1.0:GoogleMapsCompatible"
        "</WellKnownScaleSet>\n";
  }
  // Every matrix from 0, so that each identifier is its zoom; those below
  // the served range are listed all the same, as the definition has them.
  for (int z = 0; z <= zooms.max; ++z) {
    const long long n = 1LL << z;
    // Dividing by a power of two is exact in binary, so each scale is precisely half the one
    // before. Matrix 2 has n = 4: the Mercator scale is 139770566.00717945 with 4 x 4 tiles, and
    // the CRS84 set has 8 x 4.
    const double scale = (mercator ? kMercatorScale0 : kCrs84Scale0) / static_cast<double>(n);
    xml += "      <TileMatrix><ows:Identifier>" + std::to_string(z) +
           "</ows:Identifier><ScaleDenominator>" + Exact(scale) + "</ScaleDenominator>";
    xml += "<TopLeftCorner>" + (mercator ? Exact(-h) + " " + Exact(h) : std::string("-180 90")) +
           "</TopLeftCorner>";
    // The 256 repeats kTileEdgePx as text and has to change with it, or clients would place the
    // tiles wrongly.
    xml += "<TileWidth>256</TileWidth><TileHeight>256</TileHeight><MatrixWidth>" +
           std::to_string(mercator ? n : 2 * n) + "</MatrixWidth><MatrixHeight>" +
           std::to_string(n) + "</MatrixHeight></TileMatrix>\n";
  }
  xml += "    </TileMatrixSet>\n";
  return xml;
}

}  // namespace

std::string WmtsCapabilities(const WmtsDescription& service) {
  // Clients append their parameters straight after the question mark, and rest ends in a slash to
  // serve as a prefix. baseUrl must therefore come without a trailing slash, or the paths would
  // hold two.
  const std::string kvp = service.baseUrl + "/wmts?";
  const std::string rest = service.baseUrl + "/wmts/1.0.0/";
  const host::GeoRect& c = service.coverage;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\" "
      "xmlns:ows=\"http://www.opengis.net/ows/1.1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.opengis.net/wmts/1.0 "
      "http://schemas.opengis.net/wmts/1.0/wmtsGetCapabilities_response.xsd\" "
      "version=\"1.0.0\">\n"
      "  <ows:ServiceIdentification>\n"
      "    <ows:Title>VelkorData</ows:Title>\n"
      "    <ows:Abstract>The provider's layers through the VelkorData plug-in.</ows:Abstract>\n"
      "    <ows:ServiceType>OGC WMTS</ows:ServiceType>\n"
      "    <ows:ServiceTypeVersion>1.0.0</ows:ServiceTypeVersion>\n"
      "    <ows:Fees>none</ows:Fees>\n"
      "    <ows:AccessConstraints>none</ows:AccessConstraints>\n"
      "  </ows:ServiceIdentification>\n"
      "  <ows:OperationsMetadata>\n" +
      Operation("GetCapabilities", kvp, rest + "WMTSCapabilities.xml") +
      Operation("GetTile", kvp, rest) +
      "  </ows:OperationsMetadata>\n"
      "  <Contents>\n";
  const double h = host::kWebMercatorHalfWorldM;
  for (const LayerText& layer : kLayers) {
    // Title, abstract and name are inserted without EscapeXml, so the entries of kLayers have to
    // be XML-ready text.
    xml += std::string("    <Layer>\n      <ows:Title>") + layer.title +
           "</ows:Title>\n      <ows:Abstract>" + layer.abstract + "</ows:Abstract>\n      ";
    // Where the imagery lies; the tiles themselves cover each set's whole
    // extent (transparent outside the coverage), and the boxes per set say
    // so with the sets' exact edges, so that a client's raster is exactly
    // the set's matrices.
    xml += "<ows:WGS84BoundingBox><ows:LowerCorner>" + FormatDegrees(c.west) + " " +
           FormatDegrees(c.south) + "</ows:LowerCorner><ows:UpperCorner>" + FormatDegrees(c.east) +
           " " + FormatDegrees(c.north) + "</ows:UpperCorner></ows:WGS84BoundingBox>";
    xml += std::string("\n      <ows:Identifier>") + layer.name + "</ows:Identifier>\n      ";
    // The schema places the WGS84 box before the identifier and the boxes in other systems after
    // it, which is why the boxes are written in two steps.
    xml += Corners(kMercatorCrs, -h, -h, h, h) + "\n      " + Corners(kCrs84, -180, -90, 180, 90) +
           "\n";
    xml +=
        "      <Style isDefault=\"true\"><ows:Identifier>default</ows:Identifier></Style>\n"
        "      <Format>image/png</Format>\n      <Format>image/jpeg</Format>\n"
        "      <TileMatrixSetLink><TileMatrixSet>WebMercatorQuad</TileMatrixSet>"
        "</TileMatrixSetLink>\n"
        "      <TileMatrixSetLink><TileMatrixSet>WorldCRS84Quad</TileMatrixSet>"
        "</TileMatrixSetLink>\n";
    for (const auto& [format, ext] : {std::pair{"image/png", "png"}, {"image/jpeg", "jpg"}}) {
      // The row stands before the column, unlike the x-then-y order of the XYZ path; ParseWmtsRest
      // reads its fifth part as the row and its sixth as the column. The words in braces stay
      // literal, for the client to fill in.
      xml += std::string("      <ResourceURL format=\"") + format +
             "\" resourceType=\"tile\" template=\"" + EscapeXml(rest) + layer.name +
             "/{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}." + ext + "\"/>\n";
    }
    xml += "    </Layer>\n";
  }
  // The sets follow all the layers, and each takes its own zoom range, since the two ranges can
  // end at different zooms.
  xml += Matrices(TileMatrixSet::WebMercatorQuad, service.mercatorZooms);
  xml += Matrices(TileMatrixSet::WorldCRS84Quad, service.crs84Zooms);
  xml +=
      "  </Contents>\n"
      "  <ServiceMetadataURL xlink:href=\"" +
      EscapeXml(rest + "WMTSCapabilities.xml") + "\"/>\n</Capabilities>\n";
  return xml;
}

}  // namespace velkor::serve
