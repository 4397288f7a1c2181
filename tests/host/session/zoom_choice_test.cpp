#include <gtest/gtest.h>

#include "host/session/zoom_choice.h"

namespace velkor::host {
namespace {

// Output pixel size against the provider's: each row a place and scale, with
// why it is there.
TEST(ChooseZoom, PicksTheNearestTileResolution) {
  struct Case {
    const char* why;
    GeoRect rect;
    int width, height;
    int zoom;
  } cases[] = {
      // ~0.25 m on the central meridian: the finest zoom, 0.22 m, is nearest.
      {"finest", {15.0, 50.0, 15.001, 50.0005}, 256, 256, 19},
      // ~1 m per pixel: zoom 17 exactly.
      {"one metre", {15.0, 50.0, 15.0 + 256 / 71700.0, 50.0 + 256 / 111230.0}, 257, 257, 17},
      // ~54 m: between 40 m (12) and 80 m (11), nearer 40 by ratio.
      {"sample area", {4.6, 51.9, 5.4, 52.3}, 1024, 820, 12},
      // Whole coverage at a small size: coarser than zoom 8, which is what is served.
      {"coarsest", {-5.0, 36.0, 35.0, 72.0}, 300, 300, 8},
      // 12 degrees west of the zone's meridian the grid metres are ~1 %
      // longer than the ground's; ~4 m, zoom 15.
      {"scale off the meridian", {3.0, 50.0, 3.01, 50.01}, 180, 280, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseZoom(c.rect, c.width, c.height).zoom, c.zoom) << c.why;
  }
}

TEST(ChooseZoom, ReportsBothResolutions) {
  const ZoomChoice choice = ChooseZoom({4.6, 51.9, 5.4, 52.3}, 1024, 820);
  EXPECT_DOUBLE_EQ(choice.tileMetresPerPixel, 10240 / 256.0);
  EXPECT_NEAR(choice.outputMetresPerPixel, 54.2, 0.5);
}

// Tiles per zoom of a request that needs four times as many at each finer
// zoom: 4 at zoom 8, 4^12 at zoom 19.
std::optional<std::size_t> QuadTiles(int zoom) { return std::size_t{4} << (2 * (zoom - 8)); }

TEST(ChooseZoomWithin, TakesTheFinestZoomTheCapAllows) {
  // The sample area at 1024 x 820 suits zoom 12 best.
  const GeoRect rect{4.6, 51.9, 5.4, 52.3};
  struct Case {
    const char* why;
    std::size_t maxTiles;
    TileCounter tilesAt;
    int zoom;
    bool fits;
  } cases[] = {
      {"best fits", 4096, QuadTiles, 12, true},
      {"best exactly at the cap", 1024, QuadTiles, 12, true},
      {"one coarser", 1023, QuadTiles, 11, true},
      {"two coarser", 100, QuadTiles, 10, true},
      {"none fits: the best, refused later", 3, QuadTiles, 12, false},
      {"the plug-in names none at the best zoom, but does coarser", 2048,
       [](int zoom) { return zoom >= 12 ? std::nullopt : QuadTiles(zoom); }, 11, true},
      {"outside the coverage at every zoom", 2048, [](int) { return std::nullopt; }, 12, false},
  };
  for (const Case& c : cases) {
    const ZoomFit fit = ChooseZoomWithin(rect, 1024, 820, c.maxTiles, c.tilesAt);
    EXPECT_EQ(fit.bestZoom, 12) << c.why;
    EXPECT_EQ(fit.choice.zoom, c.zoom) << c.why;
    EXPECT_EQ(fit.fits, c.fits) << c.why;
    EXPECT_EQ(fit.tiles, c.tilesAt(c.zoom)) << c.why;
    EXPECT_DOUBLE_EQ(fit.choice.tileMetresPerPixel, TileSpanM(c.zoom) / 256.0) << c.why;
  }
}

TEST(TileSpanM, FollowsTheProvidersTable) {
  EXPECT_EQ(TileSpanM(19), 56);
  EXPECT_EQ(TileSpanM(14), 2048);
  EXPECT_EQ(TileSpanM(13), 5120);
  EXPECT_EQ(TileSpanM(8), 131072);
}

}  // namespace
}  // namespace velkor::host
