#pragma once

#include <array>

#include "geodesy/ellipsoid.h"

namespace velkor {

inline constexpr int kEllipsoidCatalogueSize = 23;
using EllipsoidTable = std::array<Ellipsoid, kEllipsoidCatalogueSize>;

// The reference ellipsoids, in their historical order; "International 1924"
// appears twice with different values, as it always has.
EllipsoidTable MakeEllipsoidCatalogue();

// Both objects have static lifetime and are defined in the library's single
// translation unit of static objects, which fixes their order of construction
// (after the plug-in state, catalogue before current) and of destruction.
extern const EllipsoidTable EllipsoidCatalogue;

// The one ellipsoid the projection reads: a copy of "WGS 84".
extern const Ellipsoid currentEllipsoid;

// The catalogue entry named "WGS 84".
const Ellipsoid& FindWgs84(const EllipsoidTable& catalogue);

}  // namespace velkor
