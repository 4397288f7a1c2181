// The coverage box: the longitude/latitude rectangle in which every point
// lies inside the provider's grid at every zoom, found by asking the
// plug-in itself rather than by repeating its grid here.
//
// The grid is a rectangle of zone 33 metres. On it, a parallel bows towards
// the pole away from the central meridian (15 degrees east) and a meridian
// leans towards it going north, so a box that reaches from west of the
// meridian to east of it is limited by four points: its south edge on the
// meridian (lowest northing), its south-east and south-west corners
// (farthest eastings) and its north corners (highest northing). The probe
// finds each by bisection, then checks the whole outline and shrinks the box
// until every point of it is served.
#pragma once

#include <string>

#include "host/session/geo_rect.h"

namespace velkor::host {
class RectangleRenderer;
}

namespace velkor::serve {

// Asks through the renderer's surveys, so nothing is downloaded, under a
// layer id of its own. false, with a reason, if the plug-in answers in a
// way no coverage explains.
bool ProbeCoverageBox(const host::RectangleRenderer& renderer, host::GeoRect& box,
                      std::string& error);

// Whether the plug-in names tiles for a tiny rectangle at (lon, lat) at
// every zoom.
bool PluginServesPoint(const host::RectangleRenderer& renderer, double lon, double lat);

}  // namespace velkor::serve
