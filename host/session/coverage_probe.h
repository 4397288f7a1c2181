// Where the provider's coverage lies near a point, found by asking the
// plug-in itself: the host knows nothing of the provider's grid, and the
// plug-in's answer for a tiny rectangle says whether a place is covered.
#pragma once

#include <cstdint>
#include <functional>

#include "host/session/geo_rect.h"
#include "host/session/request_outcome.h"
#include "host/sources/provider_grid.h"

namespace velkor::host {

// Whether the plug-in names tiles for a place (longitude, latitude).
using CoveredFn = std::function<bool(double lon, double lat)>;

// The last covered value on the way from `inside` (covered) to `outside`,
// assuming one crossing between them: `outside` itself if it is covered,
// else found by halving the gap until it is at most toleranceDeg. The one
// bisection of the coverage that every tool's probe uses.
double CoverageEdge(double inside, double outside, const std::function<bool(double)>& coveredAt,
                    double toleranceDeg);

// The coverage along the parallel and the meridian through a point near the
// one asked about: from west to east at `latitude`, from south to north at
// `longitude`. Each bound lies inside the coverage, within 1e-6 degrees of
// its edge.
struct CoverageNear {
  bool found = false;  // false: not even the zone's centre is covered
  double latitude = 0, west = 0, east = 0;
  double longitude = 0, south = 0, north = 0;
};

// The parallel is the point's own where the coverage reaches it on the
// zone's central meridian (else one a little inside the nearest edge there),
// the meridian the point's own where the coverage reaches it on that
// parallel (else, likewise, one a little inside).
CoverageNear FindCoverageNear(double lon, double lat, const CoveredFn& covered);

// A CoveredFn that asks the plug-in through survey for a 2 x 2 pixel
// request of a few millionths of a degree around the place, at zoom (which
// must be one the provider serves) under layerId, downloading nothing.
CoveredFn PluginCoverage(const Surveyor& survey, std::int32_t layerId, int zoom);

}  // namespace velkor::host
