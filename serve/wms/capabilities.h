// The GetCapabilities documents: the service, its two operations and the
// three layers over the coverage box.
#pragma once

#include <string>

#include "host/session/geo_rect.h"
#include "serve/wms/wms_version.h"

namespace velkor::serve {

struct ServiceDescription {
  std::string serviceUrl;  // "http://HOST:PORT/wms", as the client reached the server
  host::GeoRect coverage;  // where every point lies inside the provider's grid
  int maxEdgePx = 0;
};

std::string CapabilitiesDocument(const ServiceDescription& service, WmsVersion version);

// text/xml for 1.3.0, the 1.1.1 standard's own type for 1.1.1.
std::string CapabilitiesMediaType(WmsVersion version);

// Degrees as the documents print them: six decimals, rounded toward the
// inside of the box by the caller, so the printed box still lies inside.
std::string FormatDegrees(double degrees);

}  // namespace velkor::serve
