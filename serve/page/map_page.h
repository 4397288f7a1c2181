// GET /: a map page for a browser, on Leaflet as Debian installs it: the
// three layers as XYZ tiles in EPSG:3857, or with ?crs=EPSG:4326 as WMS
// layers in longitude and latitude, a switch between the two, the scale
// bar, the mouse's position and the view in the address (#zoom/lat/lon).
// Nothing comes from the internet: the page loads Leaflet from this server.
#pragma once

#include <string>

#include "host/session/geo_rect.h"

namespace velkor::serve {

// minTileZoom, maxTileZoom: the XYZ tiles' zooms.
std::string MapPageHtml(const host::GeoRect& coverage, int minTileZoom, int maxTileZoom);

}  // namespace velkor::serve
