#include "serve/wms/capabilities.h"

#include <cstdio>
#include <vector>

#include "serve/wms/service_exception.h"

namespace velkor::serve {

namespace {

struct LayerText {
  const char* name;
  const char* title;
  const char* abstract;
};

constexpr LayerText kLayers[] = {
    {"sat", "Aerial imagery", "The provider's aerial photographs."},
    {"map", "Map sheets", "The provider's topographic map sheets."},
    {"hybrid", "Hybrid", "Aerial imagery with the map's roads and names over it."},
};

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
  xml +=
      "        <DCPType><HTTP><Get>" + Resource(url + "?", xlinkNs) + "</Get></HTTP></DCPType>\n";
  xml += std::string("      </") + name + ">\n";
  return xml;
}

std::string Boxes130(const host::GeoRect& c, const char* indent) {
  const std::string w = FormatDegrees(c.west), s = FormatDegrees(c.south),
                    e = FormatDegrees(c.east), n = FormatDegrees(c.north);
  std::string xml;
  xml += std::string(indent) + "<EX_GeographicBoundingBox><westBoundLongitude>" + w +
         "</westBoundLongitude><eastBoundLongitude>" + e +
         "</eastBoundLongitude><southBoundLatitude>" + s +
         "</southBoundLatitude><northBoundLatitude>" + n +
         "</northBoundLatitude></EX_GeographicBoundingBox>\n";
  xml += std::string(indent) + "<BoundingBox CRS=\"CRS:84\" minx=\"" + w + "\" miny=\"" + s +
         "\" maxx=\"" + e + "\" maxy=\"" + n + "\"/>\n";
  // EPSG:4326 in 1.3.0: latitude is the first axis.
  xml += std::string(indent) + "<BoundingBox CRS=\"EPSG:4326\" minx=\"" + s + "\" miny=\"" + w +
         "\" maxx=\"" + n + "\" maxy=\"" + e + "\"/>\n";
  return xml;
}

std::string Boxes111(const host::GeoRect& c, const char* indent) {
  const std::string w = FormatDegrees(c.west), s = FormatDegrees(c.south),
                    e = FormatDegrees(c.east), n = FormatDegrees(c.north);
  const std::string corners =
      "minx=\"" + w + "\" miny=\"" + s + "\" maxx=\"" + e + "\" maxy=\"" + n + "\"";
  return std::string(indent) + "<LatLonBoundingBox " + corners + "/>\n" + indent +
         "<BoundingBox SRS=\"EPSG:4326\" " + corners + "/>\n";
}

std::string Document130(const ServiceDescription& service) {
  const std::string& url = service.serviceUrl;
  const std::string max = std::to_string(service.maxEdgePx);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.opengis.net/wms "
      "http://schemas.opengis.net/wms/1.3.0/capabilities_1_3_0.xsd\">\n"
      "  <Service>\n"
      "    <Name>WMS</Name>\n"
      "    <Title>VelkorData</Title>\n"
      "    <Abstract>The provider's layers through the VelkorData plug-in.</Abstract>\n"
      "    " +
      Resource(url, false) +
      "\n"
      "    <Fees>none</Fees>\n"
      "    <AccessConstraints>none</AccessConstraints>\n"
      "    <LayerLimit>8</LayerLimit>\n"
      "    <MaxWidth>" +
      max + "</MaxWidth>\n    <MaxHeight>" + max +
      "</MaxHeight>\n"
      "  </Service>\n"
      "  <Capability>\n"
      "    <Request>\n" +
      Operation("GetCapabilities", {"text/xml"}, url, false) +
      Operation("GetMap", {"image/png", "image/jpeg"}, url, false) +
      "    </Request>\n"
      "    <Exception><Format>XML</Format></Exception>\n"
      "    <Layer>\n"
      "      <Title>VelkorData</Title>\n"
      "      <CRS>CRS:84</CRS>\n"
      "      <CRS>EPSG:4326</CRS>\n" +
      Boxes130(service.coverage, "      ");
  for (const LayerText& layer : kLayers) {
    xml += std::string("      <Layer queryable=\"0\" opaque=\"0\">\n        <Name>") + layer.name +
           "</Name>\n        <Title>" + layer.title + "</Title>\n        <Abstract>" +
           layer.abstract + "</Abstract>\n" + Boxes130(service.coverage, "        ") +
           "      </Layer>\n";
  }
  xml += "    </Layer>\n  </Capability>\n</WMS_Capabilities>\n";
  return xml;
}

std::string Document111(const ServiceDescription& service) {
  const std::string& url = service.serviceUrl;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE WMT_MS_Capabilities SYSTEM "
      "\"http://schemas.opengis.net/wms/1.1.1/WMS_MS_Capabilities.dtd\">\n"
      "<WMT_MS_Capabilities version=\"1.1.1\">\n"
      "  <Service>\n"
      "    <Name>OGC:WMS</Name>\n"
      "    <Title>VelkorData</Title>\n"
      "    <Abstract>The provider's layers through the VelkorData plug-in.</Abstract>\n"
      "    " +
      Resource(url, true) +
      "\n"
      "    <Fees>none</Fees>\n"
      "    <AccessConstraints>none</AccessConstraints>\n"
      "  </Service>\n"
      "  <Capability>\n"
      "    <Request>\n" +
      Operation("GetCapabilities", {"application/vnd.ogc.wms_xml"}, url, true) +
      Operation("GetMap", {"image/png", "image/jpeg"}, url, true) +
      "    </Request>\n"
      "    <Exception><Format>application/vnd.ogc.se_xml</Format></Exception>\n"
      "    <Layer>\n"
      "      <Title>VelkorData</Title>\n"
      "      <SRS>EPSG:4326</SRS>\n" +
      Boxes111(service.coverage, "      ");
  for (const LayerText& layer : kLayers) {
    xml += std::string("      <Layer queryable=\"0\" opaque=\"0\">\n        <Name>") + layer.name +
           "</Name>\n        <Title>" + layer.title + "</Title>\n        <Abstract>" +
           layer.abstract + "</Abstract>\n" + Boxes111(service.coverage, "        ") +
           "      </Layer>\n";
  }
  xml += "    </Layer>\n  </Capability>\n</WMT_MS_Capabilities>\n";
  return xml;
}

}  // namespace

std::string FormatDegrees(double degrees) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", degrees);
  return text;
}

std::string CapabilitiesMediaType(WmsVersion version) {
  return version == WmsVersion::V130 ? "text/xml" : "application/vnd.ogc.wms_xml";
}

std::string CapabilitiesDocument(const ServiceDescription& service, WmsVersion version) {
  return version == WmsVersion::V130 ? Document130(service) : Document111(service);
}

}  // namespace velkor::serve
