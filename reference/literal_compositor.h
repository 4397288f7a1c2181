#pragma once

#include "grid/coord_transform.h"
#include "plugin/velkor_data.h"

namespace velkor::reference {

// The compositor as first written, kept as the reference the fast one must
// match byte for byte: one virtual GeoToPixel per output pixel, every sample
// addressed neighbour by neighbour with a division each, one channel at a
// time. Same checks, results and image as OneZoneLayer::BuildImage over grid.
// Frozen: it takes from the plug-in only the grid's interface, truncation and
// the request's bounds, never the fast path's row projection, tile block or
// sampler. A helper shared with the fast path would carry a fault into both
// sides of the comparison, where no test could see it.
int LiteralBuildImage(const CoordTransform* grid, DataRequestRecord* request, ImageBuffer* image);

}  // namespace velkor::reference
