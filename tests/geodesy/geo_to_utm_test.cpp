#include "geodesy/geo_to_utm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace velkor {
namespace {

constexpr double kFalseEastingWithHalfM = 500000.5;

// Points where the series has nothing to round: on the central meridian A is
// exactly 0, and at the equator so are phi, sin and tan. Equality is exact.
struct ExactCase {
  const char* why;
  double longitude, latitude;
  std::int32_t zone;
  double easting, northing;
};

constexpr ExactCase kExactCases[] = {
    {"equator on the central meridian of zone 33", 15, 0, 33, 500000.5, 0.5},
    {"equator on the central meridian of zone 32", 9, 0, 32, 500000.5, 0.5},
    {"equator on the central meridian of zone 30, west of Greenwich", -3, 0, 30, 500000.5, 0.5},
};

TEST(GeoToUtm, IsExactWhereTheSeriesVanishes) {
  for (const ExactCase& c : kExactCases) {
    SCOPED_TRACE(c.why);
    const UtmPoint p = GeoToUtm(c.longitude, c.latitude, c.zone);
    EXPECT_EQ(p.easting, c.easting);
    EXPECT_EQ(p.northing, c.northing);
    EXPECT_EQ(p.zone, c.zone);
  }
}

// Off the equator the northing involves sin and tan, but on the central
// meridian the easting is still exact: k0 N A and its powers are all zero.
TEST(GeoToUtm, EastingOnTheCentralMeridianIsExactAtAnyLatitude) {
  for (double latitude : {60.0, -33.0, 45.5, 89.9}) {
    SCOPED_TRACE(latitude);
    EXPECT_EQ(GeoToUtm(15, latitude, 33).easting, kFalseEastingWithHalfM);
  }
}

// Reference values of the same series evaluated in 50-digit arithmetic from
// the same double inputs and constants. The tolerance covers the rounding of
// a double evaluation plus an ulp or two of sin, cos and tan that differ
// between C libraries: 1e-8 m is a few ulps of the largest terms (about 1e6 m
// in easting, 1e7 m in northing). A wrong coefficient, a missing term or a
// term evaluated at the wrong latitude shows up as millimetres or more.
struct SeriesCase {
  const char* why;
  double longitude, latitude;
  double easting, northing;
};

constexpr double kSeriesToleranceM = 1e-8;

constexpr SeriesCase kSeriesCases[] = {
    {"central meridian: the meridian arc alone", 15, 60, 500000.5, 6651411.691122180948},
    {"3 degrees west, inside the zone", 12, 50, 285016.2632474670326, 5542944.519056403258},
    {"western zone edge", 9, 50, 70134.99550506666818, 5555902.054777978645},
    {"outside zone 33, negative easting", 5, 60, -56350.74867579616117, 6693618.854140160110},
    {"15 degrees off: the fifth and sixth order terms matter", 0, 50, -572752.7479122979758,
     5647339.660770046935},
    {"25 degrees off, west end of the coverage", -10, 55, -1080441.490909318902,
     6384866.999817881761},
    {"east and south", 21, 40, 1012322.129055504008, 4445035.140567314083},
    {"far north", 24, 70, 842458.0249638768442, 7791212.432569343301},
    {"southern latitude off the meridian", 21, -33, 1060914.900832425158, -3667317.785483167272},
    {"southern latitude on the meridian: negative arc", 15, -33, 500000.5, -3651286.444007741284},
    {"near the pole, where tan grows large", 15, 89.9, 500000.5, 9986800.513160764222},
};

TEST(GeoToUtm, FollowsTheSeriesNearAndFarFromTheCentralMeridian) {
  for (const SeriesCase& c : kSeriesCases) {
    SCOPED_TRACE(c.why);
    const UtmPoint p = GeoToUtm(c.longitude, c.latitude, 33);
    EXPECT_NEAR(p.easting, c.easting, kSeriesToleranceM);
    EXPECT_NEAR(p.northing, c.northing, kSeriesToleranceM);
    EXPECT_EQ(p.zone, 33);
  }
}

// 9 and 21 degrees east lie 6 degrees either side of 15 east. Their radian
// offsets from the central meridian round differently in the last bit, so the
// symmetry holds to a few ulps (1e-9 m is under ten ulps of 1e6 m), not
// exactly.
constexpr double kSymmetryToleranceM = 1e-9;

TEST(GeoToUtm, IsSymmetricAboutTheCentralMeridian) {
  for (double latitude : {60.0, 0.0, 45.0, 70.0, -33.0, -60.0}) {
    SCOPED_TRACE(latitude);
    const UtmPoint west = GeoToUtm(9, latitude, 33);
    const UtmPoint east = GeoToUtm(21, latitude, 33);
    EXPECT_LT(west.easting, kFalseEastingWithHalfM);
    EXPECT_NEAR(west.easting + east.easting, 2 * kFalseEastingWithHalfM, kSymmetryToleranceM);
    EXPECT_NEAR(west.northing, east.northing, kSymmetryToleranceM);
  }
}

// No false northing of 10000 km is added south of the equator: the northing,
// less its half metre, just changes sign with the latitude, and the easting
// stays the same.
TEST(GeoToUtm, SouthernLatitudesMirrorTheNorthernOnes) {
  const struct { double longitude, latitude; } points[] = {{15, 33}, {21, 33}, {9, 60}, {5, 10}};
  for (const auto& point : points) {
    SCOPED_TRACE(testing::Message() << point.longitude << ", " << point.latitude);
    const UtmPoint north = GeoToUtm(point.longitude, point.latitude, 33);
    const UtmPoint south = GeoToUtm(point.longitude, -point.latitude, 33);
    EXPECT_LT(south.northing, 0);
    EXPECT_NEAR(south.northing - 0.5, -(north.northing - 0.5), kSymmetryToleranceM);
    EXPECT_NEAR(south.easting, north.easting, kSymmetryToleranceM);
  }
}

// The longitude goes into the series as given: 375 degrees is not 15.
TEST(GeoToUtm, DoesNotReduceTheLongitude) {
  const UtmPoint p = GeoToUtm(375, 50, 33);
  EXPECT_GT(std::fabs(p.easting - kFalseEastingWithHalfM), 1e8);
}

}  // namespace
}  // namespace velkor
