// What a WMS request asks for, checked: the operation, and for GetMap the
// layers, the rectangle (outer edges, longitude first whatever the axis
// order of the request), the size, the format and the background.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/session/geo_rect.h"
#include "serve/wms/query_params.h"
#include "serve/wms/service_exception.h"
#include "serve/wms/wms_version.h"

namespace velkor::serve {

enum class WmsOperation { GetCapabilities, GetMap };
enum class ImageFormat { Png, Jpeg };
// The CRS of the BBOX: degrees (EPSG:4326, CRS:84) or Web Mercator metres
// (EPSG:3857).
enum class MapCrs { Geographic, WebMercator };

// How a GetMap's failure reaches the client: the XML report, the image
// asked for with the report written in it, or the image empty (the
// background, transparent if asked).
enum class ExceptionStyle { Xml, InImage, Blank };

// What an image in place of a report needs, read on its own so that a
// GetMap whose other parameters are wrong still gets its image.
struct ExceptionCanvas {
  ExceptionStyle style = ExceptionStyle::Xml;
  int width = 0;
  int height = 0;
  ImageFormat format = ImageFormat::Png;
  bool transparent = false;
  std::array<std::uint8_t, 3> background{0xFF, 0xFF, 0xFF};
};

struct WmsRequestHead {
  WmsOperation operation = WmsOperation::GetCapabilities;
  WmsVersion version = WmsVersion::V130;
};

struct MapRequest {
  WmsVersion version = WmsVersion::V130;
  std::vector<std::string> layers;  // "sat", "map" or "hybrid", bottom first
  MapCrs crs = MapCrs::Geographic;
  // Outer edges of the image: degrees, or for WebMercator metres (x in west
  // and east, y in south and north).
  host::GeoRect extent;
  int width = 0;
  int height = 0;
  ImageFormat format = ImageFormat::Png;
  bool transparent = false;
  std::array<std::uint8_t, 3> background{0xFF, 0xFF, 0xFF};
};

// The layer names the server knows, in the order the capabilities list them.
const std::vector<std::string>& LayerNames();

// SERVICE, REQUEST and VERSION. The version is the one to answer in, also
// for an error: a GetCapabilities without one, or with one the server does
// not speak, gets the nearest (as the standard's negotiation has it).
bool ParseRequestHead(const QueryParams& params, WmsRequestHead& head, WmsError& error);

// EXCEPTIONS in either version's words (XML, INIMAGE, BLANK; the 1.1.1
// media types application/vnd.ogc.se_xml, se_inimage, se_blank), and for
// an image the size, format and colours. false when the answer must be XML:
// no EXCEPTIONS, XML, a word the server does not know, or no usable size
// or format for an image.
bool ParseExceptionCanvas(const QueryParams& params, int maxEdgePx, ExceptionCanvas& canvas);

// The GetMap parameters; maxEdgePx bounds WIDTH and HEIGHT.
bool ParseMapRequest(const QueryParams& params, WmsVersion version, int maxEdgePx,
                     MapRequest& request, WmsError& error);

}  // namespace velkor::serve
