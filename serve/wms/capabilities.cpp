/*
 * Writes the WMS capabilities for 1.3.0 and 1.1.1 with a single writer. CapabilitiesDocument picks
 * a table of words and switches for the version, and Document puts the XML together from it, with
 * Boxes, Box, Operation and Resource supplying the repeated pieces. A difference between the
 * versions thus belongs in VersionWords, while a change to the service or its layers is made once
 * and shows in both. The XML is joined as plain text, so each piece must bring its own escaping,
 * indent and closing tag.
 */
#include "serve/wms/capabilities.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/session/web_mercator.h"
#include "serve/wms/service_exception.h"
#include "serve/wms/layer_texts.h"

namespace velkor::serve {

namespace {

// What differs between the versions' documents; everything else comes
// from one description of the service and its layers.
struct VersionWords {
  const char* head;  // the XML declaration, a DOCTYPE for 1.1.1, the root's start
  // Used for the closing tag only. head already holds the opening one, so the two must name the
  // same element.
  const char* root;
  const char* serviceName;
  bool limits;           // LayerLimit, MaxWidth, MaxHeight: 1.3.0 only
  bool xlinkOnResource;  // 1.1.1 has no namespace on the root
  const char* capabilitiesFormat;
  // Document also reads this to choose how the two image formats for exceptions are spelled.
  const char* exceptionFormat;
  const char* crsTag;      // CRS or SRS, in the list and on BoundingBox
  bool geographicBox;      // EX_GeographicBoundingBox, or LatLonBoundingBox
  bool crs84;              // CRS:84 is a 1.3.0 name
  bool latitudeFirst4326;  // EPSG:4326's own axis order, in 1.3.0
};

// The values are matched to the fields by position. Two neighbouring flags in the wrong order
// would still compile and give a wrong document, so a new field needs its value at the same place
// in both tables.
constexpr VersionWords kV130 = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://www.opengis.net/wms "
    "http://schemas.opengis.net/wms/1.3.0/capabilities_1_3_0.xsd\">\n",
    "WMS_Capabilities",
    "WMS",
    true,
    false,
    "text/xml",
    "XML",
    "CRS",
    true,
    true,
    true};

constexpr VersionWords kV111 = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE WMT_MS_Capabilities SYSTEM "
    "\"http://schemas.opengis.net/wms/1.1.1/WMS_MS_Capabilities.dtd\">\n"
    "<WMT_MS_Capabilities version=\"1.1.1\">\n",
    "WMT_MS_Capabilities",
    "OGC:WMS",
    false,
    true,
    "application/vnd.ogc.wms_xml",
    "application/vnd.ogc.se_xml",
    "SRS",
    false,
    false,
    false};

// The address is escaped because it stands in an attribute. Where the root declares no xlink
// prefix, each element has to declare it itself, or the prefix would be unbound.
std::string Resource(const std::string& url, bool withXlinkNamespace) {
  std::string xml = "<OnlineResource ";
  if (withXlinkNamespace) xml += "xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";
  xml += "xlink:type=\"simple\" xlink:href=\"" + EscapeXml(url) + "\"/>";
  return xml;
}

std::string Operation(const char* name, const std::vector<const char*>& formats,
                      const std::string& url, bool xlinkNs) {
  std::string xml = std::string("      <") + name + ">\n";
  for (const char* f : formats) xml += std::string("        <Format>") + f + "</Format>\n";
  // The address ends in "?" so that a client can add its parameters directly; the url passed in
  // must therefore have no query of its own.
  xml +=
      "        <DCPType><HTTP><Get>" + Resource(url + "?", xlinkNs) + "</Get></HTTP></DCPType>\n";
  xml += std::string("      </") + name + ">\n";
  return xml;
}

// Web Mercator metres as the documents print them, two decimals, rounded
// toward the inside as the degrees are.
std::string Metres(double metres, bool lower) {
  // A lower edge of 1234.567 becomes 1234.57 and an upper one 1234.56. Negative values also move
  // inward, as ceil goes toward the larger number: a lower edge of -1234.567 becomes -1234.56. A
  // client that asks for the printed box thus stays within the coverage.
  const double rounded = lower ? std::ceil(metres * 100) / 100 : std::floor(metres * 100) / 100;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", rounded);
  return text;
}

std::string Box(const VersionWords& v, const char* crs, const std::string& minx,
                const std::string& miny, const std::string& maxx, const std::string& maxy) {
  return std::string("<BoundingBox ") + v.crsTag + "=\"" + crs + "\" minx=\"" + minx +
         "\" miny=\"" + miny + "\" maxx=\"" + maxx + "\" maxy=\"" + maxy + "\"/>\n";
}

// The coverage in every CRS the version offers.
std::string Boxes(const VersionWords& v, const host::GeoRect& c, const std::string& indent) {
  const std::string w = FormatDegrees(c.west), s = FormatDegrees(c.south),
                    e = FormatDegrees(c.east), n = FormatDegrees(c.north);
  std::string xml;
  if (v.geographicBox) {
    xml += indent + "<EX_GeographicBoundingBox><westBoundLongitude>" + w +
           "</westBoundLongitude><eastBoundLongitude>" + e +
           "</eastBoundLongitude><southBoundLatitude>" + s +
           "</southBoundLatitude><northBoundLatitude>" + n +
           "</northBoundLatitude></EX_GeographicBoundingBox>\n";
  } else {
    xml += indent + "<LatLonBoundingBox minx=\"" + w + "\" miny=\"" + s + "\" maxx=\"" + e +
           "\" maxy=\"" + n + "\"/>\n";
  }
  if (v.crs84) xml += indent + Box(v, "CRS:84", w, s, e, n);
  // With west 10, south 50, east 12 and north 52, version 1.3.0 gives minx 50, miny 10, maxx 52,
  // maxy 12, as latitude is the first axis there. Version 1.1.1 gives 10, 50, 12, 52, the same
  // order as CRS:84.
  xml += indent +
         (v.latitudeFirst4326 ? Box(v, "EPSG:4326", s, w, n, e) : Box(v, "EPSG:4326", w, s, e, n));
  xml += indent + Box(v, "EPSG:3857", Metres(host::LongitudeToMercatorX(c.west), true),
                      Metres(host::LatitudeToMercatorY(c.south), true),
                      Metres(host::LongitudeToMercatorX(c.east), false),
                      Metres(host::LatitudeToMercatorY(c.north), false));
  return xml;
}

// Builds the document from top to bottom, so the order of the appends is the order of the
// elements, which the schema and the DTD prescribe.
std::string Document(const ServiceDescription& service, const VersionWords& v) {
  const std::string& url = service.serviceUrl;
  const std::string max = std::to_string(service.maxEdgePx);
  std::string xml = v.head;
  xml += std::string("  <Service>\n    <Name>") + v.serviceName + "</Name>\n";
  xml += "    <Title>VelkorData</Title>\n";
  xml += "    <Abstract>The provider's layers through the VelkorData plug-in.</Abstract>\n";
  xml += "    " + Resource(url, v.xlinkOnResource) + "\n";
  xml += "    <Fees>none</Fees>\n    <AccessConstraints>none</AccessConstraints>\n";
  // One edge limit serves for both width and height.
  if (v.limits) {
    xml += "    <LayerLimit>8</LayerLimit>\n    <MaxWidth>" + max + "</MaxWidth>\n    <MaxHeight>" +
           max + "</MaxHeight>\n";
  }
  xml += "  </Service>\n  <Capability>\n    <Request>\n";
  xml += Operation("GetCapabilities", {v.capabilitiesFormat}, url, v.xlinkOnResource);
  xml += Operation("GetMap", {"image/png", "image/jpeg"}, url, v.xlinkOnResource);
  xml += "    </Request>\n";
  // The report, and a failed GetMap as its image with the text in it or
  // empty: in 1.1.1 the same words as media types.
  const std::string report = v.exceptionFormat;
  // rfind with position 0 tests only the start of the text. "XML" fails the test and leads to
  // INIMAGE and BLANK; the 1.1.1 format passes it and leads to the two media types.
  const bool mediaTypes = report.rfind("application/", 0) == 0;
  xml += "    <Exception><Format>" + report + "</Format><Format>" +
         (mediaTypes ? "application/vnd.ogc.se_inimage" : "INIMAGE") + "</Format><Format>" +
         (mediaTypes ? "application/vnd.ogc.se_blank" : "BLANK") + "</Format></Exception>\n";
  xml += "    <Layer>\n      <Title>VelkorData</Title>\n";
  const std::string tag = v.crsTag;
  if (v.crs84) xml += "      <" + tag + ">CRS:84</" + tag + ">\n";
  xml += "      <" + tag + ">EPSG:4326</" + tag + ">\n";
  xml += "      <" + tag + ">EPSG:3857</" + tag + ">\n";
  // The outer layer carries the CRS list, which the layers inside inherit. The boxes are written
  // again in each of them with the same coverage, only indented further.
  xml += Boxes(v, service.coverage, "      ");
  for (const LayerText& layer : kLayers) {
    // The layer texts go in as they stand, without EscapeXml, so kLayers must hold text that is
    // already valid inside an element.
    xml += std::string("      <Layer queryable=\"0\" opaque=\"0\">\n        <Name>") + layer.name +
           "</Name>\n        <Title>" + layer.title + "</Title>\n        <Abstract>" +
           layer.abstract + "</Abstract>\n" + Boxes(v, service.coverage, "        ") +
           "      </Layer>\n";
  }
  xml += std::string("    </Layer>\n  </Capability>\n</") + v.root + ">\n";
  return xml;
}

}  // namespace

// Fixed notation with six decimals, never an exponent: 12.5 becomes "12.500000". The TileJSON of
// TileService uses it too, so both kinds of document print the coverage alike.
std::string FormatDegrees(double degrees) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", degrees);
  return text;
}

// Repeats the capabilitiesFormat of the two tables; a change to one has to be made in the other,
// or the document would name a different type from the one it is sent with.
std::string CapabilitiesMediaType(WmsVersion version) {
  return version == WmsVersion::V130 ? "text/xml" : "application/vnd.ogc.wms_xml";
}

std::string CapabilitiesDocument(const ServiceDescription& service, WmsVersion version) {
  // Any version other than V130 is answered with the 1.1.1 words.
  return Document(service, version == WmsVersion::V130 ? kV130 : kV111);
}

}  // namespace velkor::serve
