#pragma once

#include "grid/coord_transform.h"
#include "plugin/velkor_data.h"

namespace velkor::testing {

// The compositor as first written, kept as the reference the fast one must
// match byte for byte: one virtual GeoToPixel per output pixel, every sample
// addressed neighbour by neighbour with a division each, one channel at a
// time. Same checks, results and image as OneZoneLayer::BuildImage over grid.
int LiteralBuildImage(const CoordTransform* grid, DataRequestRecord* request, ImageBuffer* image);

}  // namespace velkor::testing
