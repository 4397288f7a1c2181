/*
 * Probes the plug-in once for the box it covers, then tests that box from both sides: points on
 * its outline and inside it must be served, points just past it must not. The suite shares one
 * plug-in, one synthetic source and one renderer through static members, so the probe runs once
 * and the tests only read its result.
 */
#include "serve/map/coverage_box.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/session/plugin_loader.h"
#include "host/session/rectangle_render.h"
#include "host/session/zoom_choice.h"
#include "host/sources/synthetic_tile_service.h"

namespace velkor::serve {
namespace {

class CoverageBox : public testing::Test {
 protected:
  // An ASSERT leaves this function at once, so a failed load leaves source_ and renderer_ null;
  // TearDownTestSuite may still delete them.
  static void SetUpTestSuite() {
    plugin_ = new host::PluginLibrary;
    std::string error;
    ASSERT_TRUE(host::LoadPlugin(VELKOR_PLUGIN_PATH, *plugin_, error)) << error;
    source_ = new host::SyntheticTileSource;
    renderer_ = new host::RectangleRenderer(*plugin_, *source_);
    ASSERT_TRUE(ProbeCoverageBox(*renderer_, box_, error)) << error;
  }
  static void TearDownTestSuite() {
    // The renderer was built on the other two objects, so it goes first.
    delete renderer_;
    delete source_;
    delete plugin_;
  }

  static host::PluginLibrary* plugin_;
  static host::SyntheticTileSource* source_;
  static host::RectangleRenderer* renderer_;
  static host::GeoRect box_;
};

host::PluginLibrary* CoverageBox::plugin_ = nullptr;
host::SyntheticTileSource* CoverageBox::source_ = nullptr;
host::RectangleRenderer* CoverageBox::renderer_ = nullptr;
host::GeoRect CoverageBox::box_;

TEST_F(CoverageBox, BoxStraddlesTheZonesMeridian) {
  EXPECT_LT(box_.west, 15.0);
  EXPECT_GT(box_.east, 15.0);
  EXPECT_LT(box_.south, box_.north);
  // The printed box, six decimals, is the box itself.
  EXPECT_DOUBLE_EQ(box_.west * 1e6, std::round(box_.west * 1e6));
}

TEST_F(CoverageBox, EveryPointOfTheOutlineIsServedAtEveryZoom) {
  constexpr int kSamples = 1000;
  // Both ends count: t runs from 0 to 1 inclusive, so the four corners are among the 1001 points
  // probed on each side.
  for (int i = 0; i <= kSamples; ++i) {
    const double t = static_cast<double>(i) / kSamples;
    const double lon = box_.west + t * (box_.east - box_.west);
    const double lat = box_.south + t * (box_.north - box_.south);
    ASSERT_TRUE(PluginServesPoint(*renderer_, lon, box_.south)) << lon;
    ASSERT_TRUE(PluginServesPoint(*renderer_, lon, box_.north)) << lon;
    ASSERT_TRUE(PluginServesPoint(*renderer_, box_.west, lat)) << lat;
    ASSERT_TRUE(PluginServesPoint(*renderer_, box_.east, lat)) << lat;
  }
  // Inside, too: the grid is no rectangle of degrees, so check a lattice.
  for (int i = 0; i <= 40; ++i) {
    // 41 x 41 points, edges included.
    for (int j = 0; j <= 40; ++j) {
      const double lon = box_.west + i / 40.0 * (box_.east - box_.west);
      const double lat = box_.south + j / 40.0 * (box_.north - box_.south);
      ASSERT_TRUE(PluginServesPoint(*renderer_, lon, lat)) << lon << ", " << lat;
    }
  }
}

TEST_F(CoverageBox, BoxIsTightOnEverySide) {
  // A hundredth of a kilometre past each limiting point is off the grid.
  constexpr double kPastDeg = 1e-4;
  EXPECT_FALSE(PluginServesPoint(*renderer_, 15.0, box_.south - kPastDeg));
  EXPECT_FALSE(PluginServesPoint(*renderer_, box_.east + kPastDeg, box_.south));
  EXPECT_FALSE(PluginServesPoint(*renderer_, box_.west - kPastDeg, box_.south));
  // The north side is tight if either corner fails just past it, so only both being served is an
  // error.
  EXPECT_FALSE(PluginServesPoint(*renderer_, box_.west, box_.north + kPastDeg) &&
               PluginServesPoint(*renderer_, box_.east, box_.north + kPastDeg));
}

}  // namespace
}  // namespace velkor::serve
