// Every object of the library that is built when it loads or destroyed when
// it unloads, defined here and nowhere else (the rest of static lifetime the
// compiler fills in, which needs no order: constants, and the descriptor's
// writable record, initialised from a constant). Within one translation unit
// C++ constructs in order of definition and destroys in reverse, which is the
// order the library needs: the plug-in state first, then the ellipsoid
// catalogue, then the current ellipsoid copied from it; at unload the state is
// destroyed last. Across translation units the order would be left to the
// linker.
#include "geodesy/ellipsoid_catalogue.h"
#include "plugin/library_objects.h"

namespace velkor {

PluginState pluginState;
const EllipsoidTable EllipsoidCatalogue = MakeEllipsoidCatalogue();
const Ellipsoid currentEllipsoid = FindWgs84(EllipsoidCatalogue);

}  // namespace velkor
