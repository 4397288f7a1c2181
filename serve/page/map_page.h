// GET /: a map page for a browser, the three layers as WMS layers over the
// coverage in EPSG:4326, on Leaflet as Debian installs it. Nothing comes
// from the internet: the page loads Leaflet from this server.
#pragma once

#include <string>

#include "host/session/geo_rect.h"

namespace velkor::serve {

std::string MapPageHtml(const host::GeoRect& coverage);

}  // namespace velkor::serve
