/*
 * Builds the table of reference ellipsoids by value and finds the WGS 84 row in a table the caller
 * passes in; the two functions share no state.
 */
#include "geodesy/ellipsoid_catalogue.h"

namespace velkor {

EllipsoidTable MakeEllipsoidCatalogue() {
  // Ellipsoid has no default constructor, so a row count other than kEllipsoidCatalogueSize does
  // not compile. Inverse flattening 297 with radius 6378388 gives a polar radius of about
  // 6356911.946 m.
  return {{
      {u"Airy", 6377563.396, 299.3249646},
      {u"Modified Airy", 6377340.189, 299.3249646},
      {u"Australian National", 6378160, 298.25},
      {u"Bessel 1841 Namibia", 6377483.865, 299.1528128},
      {u"Bessel 1841", 6377397.155, 299.1528128},
      {u"Clarke 1866", 6378206.4, 294.9786982},
      {u"Clarke 1880", 6378249.145, 293.465},
      {u"Everest India 1830", 6377276.345, 300.8017},
      {u"Everest Sabah Sarawak", 6377298.556, 300.8017},
      {u"Everest India 1956", 6377301.243, 300.8017},
      {u"Everest Malaysia 1969", 6377295.664, 300.8017},
      {u"Everest Malay & Sing", 6377304.063, 300.8017},
      {u"Everest Pakistan", 6377309.613, 300.8017},
      {u"Modified Fisher 1960", 6378155, 298.3},
      {u"Helmert 1906", 6378200, 298.3},
      {u"Hough 1960", 6378270, 297},
      {u"Indonesian 1974", 6378160, 298.247},
      {u"International 1924", 6378388, 297},
      {u"International 1924", 6378245, 298.3},
      {u"GRS 80", 6378137, 298.257222101},
      {u"South American 1969", 6378160, 298.25},
      {u"WGS 72", 6378135, 298.26},
      {u"WGS 84", 6378137, 298.257223563},
  }};
}

// The result refers into the caller's table, which must outlive it.
const Ellipsoid& FindWgs84(const EllipsoidTable& catalogue) {
  for (const Ellipsoid& e : catalogue) {
    // Exact, case-sensitive match; the first hit wins.
    if (e.name == u"WGS 84") return e;
  }
  return catalogue.back();  // unreachable: the table above holds it
}

}  // namespace velkor
