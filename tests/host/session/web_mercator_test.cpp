/*
 * Checks the conversions between Web Mercator metres and degrees and what builds on them: the
 * pixel centres of a metre grid, the window of pixels inside a box in degrees, and the one-row
 * requests cut from such a window. The runner that spreads jobs over threads is tested here too.
 * Grids are given as west, south, east and north edges in metres, then columns and rows, with row
 * 0 at the north.
 */
#include "host/session/web_mercator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace velkor::host {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(WebMercator, TheSquareWorldAndItsInverse) {
  EXPECT_DOUBLE_EQ(MercatorXToLongitude(kWebMercatorHalfWorldM), 180.0);
  EXPECT_DOUBLE_EQ(MercatorXToLongitude(-kWebMercatorHalfWorldM), -180.0);
  EXPECT_NEAR(MercatorYToLatitude(kWebMercatorHalfWorldM), kWebMercatorMaxLatitude, 1e-13);
  EXPECT_NEAR(kWebMercatorHalfWorldM, kPi * kWebMercatorRadiusM, 1e-8);
  // The latitude by the other textbook formula, 2 atan(e^(y/R)) - pi/2.
  for (double y : {-1.9e7, -5.5e6, 0.0, 1234.5, 6.1e6, 1.99e7}) {
    const double want = (2 * std::atan(std::exp(y / kWebMercatorRadiusM)) - kPi / 2) * 180 / kPi;
    EXPECT_NEAR(MercatorYToLatitude(y), want, 1e-12) << y;
    // There and back again, compared in metres, so the bound is a micrometre on the ground plane
    // rather than a fraction of a degree.
    EXPECT_NEAR(LatitudeToMercatorY(MercatorYToLatitude(y)), y, 1e-6) << y;
  }
}

TEST(WebMercator, PixelCentresOfAGrid) {
  // The z 1 tile x 1 y 0: the north-east quarter of the world.
  const MercatorGrid g{0, 0, kWebMercatorHalfWorldM, kWebMercatorHalfWorldM, 256, 256};
  EXPECT_DOUBLE_EQ(g.ColumnLongitude(0), 180.0 * 0.5 / 256);
  EXPECT_DOUBLE_EQ(g.ColumnLongitude(255), 180.0 * 255.5 / 256);
  EXPECT_NEAR(g.RowLatitude(255), MercatorYToLatitude(kWebMercatorHalfWorldM * 0.5 / 256), 1e-13);
  // Rows are evenly spaced in northing, so their latitudes are not.
  const double top = g.RowLatitude(0) - g.RowLatitude(1);
  const double bottom = g.RowLatitude(254) - g.RowLatitude(255);
  // A step of northing covers cos(latitude) as many degrees as at the equator: near 85 degrees
  // about 0.087, just under the tenth asked for.
  EXPECT_LT(top, bottom / 10);
}

TEST(WebMercator, CentreScaleRectHasTheImagesSpacingAtItsCentre) {
  const MercatorGrid g{1.0e6, 6.0e6, 1.1e6, 6.1e6, 500, 250};
  // The rectangle spans a single pixel, not the image: 100 km over 500 columns and 250 rows is 200
  // m by 400 m, turned into degrees at the middle northing, 6.05e6.
  const GeoRect r = CentreScaleRect(g);
  EXPECT_NEAR(r.east - r.west, MercatorXToLongitude(1.0e5 / 500), 1e-12);
  const double centre = MercatorYToLatitude(6.05e6);
  EXPECT_NEAR((r.south + r.north) / 2, centre, 1e-7);  // up to the curve of the latitude
  // dLatitude = cos(latitude) dy / R.
  EXPECT_NEAR(r.north - r.south,
              std::cos(centre * kPi / 180) * (1.0e5 / 250) / kWebMercatorRadiusM * 180 / kPi, 1e-9);
}

TEST(WebMercator, PixelsInsideABox) {
  // Columns are 1 degree wide, with centres at 0.5, 1.5 and so on, so an east edge of 4.4 keeps
  // columns 0 to 3. Rows are only nearly so: the centres of rows 4 and 5 lie at about 5.52 and
  // 4.52 degrees, either side of the box edge at 5.
  const MercatorGrid g{0, 0, LongitudeToMercatorX(10), LatitudeToMercatorY(10), 10, 10};
  struct Case {
    GeoRect box;
    int column, row, width, height;
  };
  const Case cases[] = {
      {{-1, -1, 11, 11}, 0, 0, 10, 10},
      {{2.5, 0, 10, 10}, 2, 0, 8, 10},  // column 2's centre lies on the edge: inside
      {{0, 0, 4.4, 10}, 0, 0, 4, 10},
      {{0, 5, 10, 10}, 0, 0, 10, 5},  // rows whose centres lie north of 5 degrees
      {{20, 0, 30, 10}, 0, 0, 0, 0},  // none
  };
  for (const Case& c : cases) {
    const PixelWindow w = MercatorPixelsInside(g, c.box);
    if (c.width == 0) {
      EXPECT_TRUE(w.Empty());
      continue;
    }
    EXPECT_EQ(w.column, c.column);
    EXPECT_EQ(w.width, c.width);
    EXPECT_EQ(w.row, c.row);
    EXPECT_EQ(w.height, c.height) << c.box.south;
  }
}

TEST(WebMercator, RowRequestIsOneRowAtItsCentreLatitude) {
  const MercatorGrid g{1.0e6, 6.0e6, 1.1e6, 6.1e6, 100, 80};
  const PixelWindow w{10, 5, 70, 60};
  RectangleRequest base;
  base.layerId = 7;
  base.zoom = 12;
  // Row 3 counts from the window's top, so it is grid row 5 + 3 = 8, and the columns run from 10
  // to 10 + 70 - 1 = 79. Layer and zoom come from base.
  const RectangleRequest row = MercatorRowRequest(g, w, 3, base);
  EXPECT_EQ(row.layerId, 7);
  EXPECT_EQ(row.zoom, 12);
  EXPECT_EQ(row.width, 70);
  EXPECT_EQ(row.height, 1);
  EXPECT_EQ(row.centres.north, g.RowLatitude(8));
  EXPECT_EQ(row.centres.south, g.RowLatitude(8));
  EXPECT_EQ(row.centres.west, g.ColumnLongitude(10));
  EXPECT_EQ(row.centres.east, g.ColumnLongitude(79));
}

TEST(WebMercator, ThreadsSideBySideRunEveryJobOnceAndPassOnAFailure) {
  std::vector<std::atomic<int>> runs(37);
  // 37 jobs do not divide evenly among 4 threads. The counts are read straight after, so the call
  // must not return before the last job has ended.
  ThreadsSideBySide(4)(runs.size(), [&](std::size_t i) { ++runs[i]; });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  std::atomic<int> done{0};
  EXPECT_THROW(ThreadsSideBySide(3)(10,
                                    [&](std::size_t i) {
                                      if (i == 4) throw std::runtime_error("row");
                                      ++done;
                                    }),
               std::runtime_error);
  // The failure of job 4 reaches the caller, yet the other nine still run, and have ended by the
  // time it is thrown.
  EXPECT_EQ(done, 9);
}

}  // namespace
}  // namespace velkor::host
