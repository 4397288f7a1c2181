#include "geodesy/ellipsoid_catalogue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace velkor {
namespace {

struct DefiningValues {
  const char16_t* name;
  double a;
  double inverseFlattening;
};

// The defining values in catalogue order; a row out of place, a lost
// duplicate or a mistyped digit all show here.
constexpr DefiningValues kCatalogue[kEllipsoidCatalogueSize] = {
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
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(EllipsoidCatalogue, HoldsEveryEllipsoidInOrder) {
  for (std::size_t i = 0; i < EllipsoidCatalogue.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    const Ellipsoid& e = EllipsoidCatalogue[i];
    EXPECT_EQ(Narrow(e.name), Narrow(kCatalogue[i].name));
    EXPECT_EQ(e.equatorialRadius, kCatalogue[i].a);
    EXPECT_EQ(e.flattening, 1 / kCatalogue[i].inverseFlattening);
  }
}

// Derived values, written out to the last bit. They pin the order of
// evaluation: e2 as f (2 - f) or as 1 - b^2/a^2, or e'2 from a and b, differ
// in the last place for at least one of these rows.
struct DerivedValues {
  std::size_t index;  // 0-based catalogue position
  double f, b, e2, ep2;
};

constexpr DerivedValues kDerived[] = {
    // Both "International 1924" entries exist, with their own values.
    {17, 0.003367003367003367, 6356911.9461279465, 0.006722670022333322, 0.006768170197224251},
    {18, 0.003352329869259135, 6356863.018773047, 0.006693421622965943, 0.006738525414683491},
    {22, 0.0033528106647474805, 6356752.314245179, 0.0066943799901413165, 0.006739496742276434},
};

TEST(EllipsoidCatalogue, DerivesFlatteningRadiusAndEccentricitiesExactly) {
  for (const DerivedValues& row : kDerived) {
    const Ellipsoid& e = EllipsoidCatalogue[row.index];
    SCOPED_TRACE(Narrow(e.name) + " at entry " + std::to_string(row.index + 1));
    EXPECT_EQ(e.flattening, row.f);
    EXPECT_EQ(e.polarRadius, row.b);
    EXPECT_EQ(e.firstEccentricitySquared, row.e2);
    EXPECT_EQ(e.secondEccentricitySquared, row.ep2);
  }
}

TEST(CurrentEllipsoid, IsTheWgs84Entry) {
  EXPECT_EQ(Narrow(currentEllipsoid.name), "WGS 84");
  EXPECT_EQ(currentEllipsoid.equatorialRadius, 6378137.0);
  EXPECT_EQ(currentEllipsoid.flattening, 0.0033528106647474805);
  EXPECT_EQ(currentEllipsoid.polarRadius, 6356752.314245179);
  EXPECT_EQ(currentEllipsoid.firstEccentricitySquared, 0.0066943799901413165);
  EXPECT_EQ(currentEllipsoid.secondEccentricitySquared, 0.006739496742276434);
}

}  // namespace
}  // namespace velkor
