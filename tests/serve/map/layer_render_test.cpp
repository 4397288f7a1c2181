/*
 * Renders small rectangles of three layers and checks their transparency, their repeatability and
 * the status given when there is no image. Tiles flow from the synthetic source into a TileStore,
 * through StoreTileSource to the renderer, and RenderLayer turns each request into colour and
 * alpha. Because the store shares its tiles between renders, two tests guard against one render
 * disturbing another, in sequence and across threads.
 */
#include "serve/map/layer_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "host/session/plugin_loader.h"
#include "host/session/rectangle_render.h"
#include "host/session/request_head.h"
#include "host/sources/placeholder_file.h"
#include "host/sources/synthetic_tile_service.h"
#include "host/sources/store_tile_source.h"
#include "host/sources/tile_store.h"

namespace velkor::serve {
namespace {

// Layer ids are the test's own numbers; SetUp ties each to a layer name with InitLayer, and
// requests then name the layer by id alone.
constexpr std::int32_t kSat = 1, kMap = 2, kHybrid = 3;

// Layers through the host library's renderer on the shared tile store.
class LayerRenderTest : public testing::Test {
 protected:
  // The order matters: the renderer needs a loaded plug-in, and the layers need the renderer.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host::LoadPlugin(VELKOR_PLUGIN_PATH, plugin_, error)) << error;
    renderer_ = std::make_unique<host::RectangleRenderer>(plugin_, storeSource_);
    ASSERT_TRUE(renderer_->InitLayer(u"sat", kSat));
    ASSERT_TRUE(renderer_->InitLayer(u"map", kMap));
    ASSERT_TRUE(renderer_->InitLayer(u"hybrid", kHybrid));
  }

  // The size is fixed at 96 x 64, which the pixel indices in the tests rely on. Callers vary only
  // the layer, place, zoom and alpha.
  static host::RectangleRequest Rect(std::int32_t layer, host::GeoRect centres, int zoom,
                                     bool alpha) {
    host::RectangleRequest r;
    r.layerId = layer;
    r.centres = centres;
    r.width = 96;
    r.height = 64;
    r.zoom = zoom;
    r.alpha = alpha;
    return r;
  }

  // Each member is built on those above it, so keep this order: store_ refers to source_, and
  // storeSource_ to store_. Destruction runs backwards, so the renderer goes before everything it
  // uses.
  host::PluginLibrary plugin_;
  host::SyntheticTileSource source_;
  host::TileStore store_{source_, std::size_t{256} << 20};
  host::StoreTileSource storeSource_{store_};
  std::unique_ptr<host::RectangleRenderer> renderer_;  // made once the plug-in is loaded
};

// Across the west edge of the synthetic source's no-data square, whose
// tiles are the provider's placeholder files.
const host::GeoRect kAcrossNoData{4.70, 52.00, 5.00, 52.10};

TEST_F(LayerRenderTest, AlphaIsZeroOverPlaceholdersAndOpaqueOverImagery) {
  const host::RectangleImage image = RenderLayer(*renderer_, Rect(kMap, kAcrossNoData, 14, true));
  ASSERT_EQ(image.result.status, host::RequestStatus::Ok) << image.result.message;
  // One alpha byte per pixel, 6144 in all. Stopping here on a wrong size keeps the indexing below
  // within bounds.
  ASSERT_EQ(image.alpha.size(), 96u * 64u);
  // West column over imagery, east column over the placeholders.
  EXPECT_EQ(image.alpha[32 * 96 + 0], 255);
  // Row 32, column 95: index 32 * 96 + 95 = 3167, the last pixel of that row.
  EXPECT_EQ(image.alpha[32 * 96 + 95], 0);
  // The placeholders show white in the colour pass, as the plug-in paints them.
  const std::size_t east = 3 * (32 * 96 + 95);
  // Colour has three bytes per pixel, so pixel 3167 starts at byte 9501.
  EXPECT_EQ(image.outcome.pixels[east], 255);
  EXPECT_EQ(image.outcome.pixels[east + 1], 255);
  EXPECT_EQ(image.outcome.pixels[east + 2], 255);
}

// The store hands its tiles out shared: the plug-in must paint none of
// those, or every later map would find its placeholders already white and
// lose their transparency.
TEST_F(LayerRenderTest, PaintingPlaceholdersLeavesTheStoresTilesAsTheyCame) {
  const host::RectangleRequest ask = Rect(kMap, kAcrossNoData, 14, true);
  const host::RectangleImage first = RenderLayer(*renderer_, ask);
  ASSERT_EQ(first.result.status, host::RequestStatus::Ok) << first.result.message;

  // The survey of the same request gives the URLs of its tiles, so the store can be asked for the
  // very tiles the first render used.
  const host::Survey survey = renderer_->SurveyRequest(
      host::MakeRequestHead(ask.layerId, ask.zoom, ask.centres, ask.width, ask.height));
  std::vector<host::TileRef> tiles;
  std::vector<std::string> failures;
  ASSERT_TRUE(store_.Acquire(survey.urls, tiles, failures));
  int placeholders = 0;
  for (const host::TileRef& tile : tiles) {
    // A placeholder is known by its file size, which painting the decoded pixels would not change;
    // it is still found even if its pixels had been altered.
    const std::uint32_t size = static_cast<std::uint32_t>(tile->file.size());
    if (std::find(std::begin(host::kPlaceholderSizes), std::end(host::kPlaceholderSizes), size) ==
        std::end(host::kPlaceholderSizes)) {
      continue;
    }
    ++placeholders;
    EXPECT_TRUE(std::all_of(tile->image.pixels.begin(), tile->image.pixels.end(),
                            [](std::uint8_t b) { return b == host::kPlaceholderGrey; }));
  }
  // Without this the test would pass when no placeholder was found and nothing was compared.
  EXPECT_GT(placeholders, 0);

  const host::RectangleImage again = RenderLayer(*renderer_, ask);
  ASSERT_EQ(again.result.status, host::RequestStatus::Ok) << again.result.message;
  // A second render from the same store must match byte for byte; placeholders painted in place
  // would show up here as lost transparency.
  EXPECT_EQ(again.outcome.pixels, first.outcome.pixels);
  EXPECT_EQ(again.alpha, first.alpha);
}

TEST_F(LayerRenderTest, ConcurrentRendersEqualTheOneThreadRenders) {
  const std::vector<host::RectangleRequest> asks = {
      Rect(kSat, {4.40, 51.80, 4.60, 51.90}, 14, true),
      Rect(kMap, kAcrossNoData, 14, true),
      Rect(kHybrid, {4.50, 51.85, 4.70, 51.95}, 13, false),
      Rect(kSat, kAcrossNoData, 15, true),
  };
  // The references are rendered before any thread starts and are only read afterwards, so the
  // threads compare against them without a lock.
  std::vector<host::RectangleImage> reference;
  for (const host::RectangleRequest& ask : asks) {
    reference.push_back(RenderLayer(*renderer_, ask));
    ASSERT_EQ(reference.back().result.status, host::RequestStatus::Ok)
        << reference.back().result.message;
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Each thread starts at a different request and moves on by one each round: thread 5 takes
        // 1, 2, 3, 0, 1, 2. Different layers and equal requests therefore overlap, over 96 renders
        // in all.
        const std::size_t k = static_cast<std::size_t>(t + round) % asks.size();
        const host::RectangleImage image = RenderLayer(*renderer_, asks[k]);
        if (image.result.status != host::RequestStatus::Ok ||
            image.outcome.pixels != reference[k].outcome.pixels ||
            image.alpha != reference[k].alpha) {
          ++mismatches;
        }
      }
    });
  }
  // Every thread must be joined before the count is read, and before the locals they capture by
  // reference go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

TEST_F(LayerRenderTest, SaysWhyItHasNoImage) {
  host::RectangleRequest outside = Rect(kSat, {100.0, 10.0, 100.1, 10.1}, 14, false);
  EXPECT_EQ(RenderLayer(*renderer_, outside).result.status, host::RequestStatus::NoTiles);

  // The same rectangle renders at zoom 14 in the test above; only the zoom makes it fail here.
  host::RectangleRequest tooFine = Rect(kSat, {4.40, 51.80, 4.60, 51.90}, 20, false);
  EXPECT_EQ(RenderLayer(*renderer_, tooFine).result.status, host::RequestStatus::NoTiles);

  const host::RectangleImage many =
      RenderLayer(*renderer_, Rect(kSat, {4.4, 51.8, 4.5, 51.9}, 19, false));
  EXPECT_EQ(many.result.status, host::RequestStatus::TooManyTiles);
  // The refusal still reports how many tiles the request would have needed.
  EXPECT_GT(many.result.tileCount, kMaxTilesPerRequest);
  // The host library's words: velkor-serve has no --max-tiles.
  EXPECT_EQ(many.result.message.find("--"), std::string::npos) << many.result.message;

  // Wholly inside the no-data square: placeholders only.
  const host::RectangleImage none =
      RenderLayer(*renderer_, Rect(kMap, {5.05, 52.05, 5.06, 52.06}, 12, true));
  // NoImagery is distinct from NoTiles: here tiles exist, but none of them holds a picture.
  EXPECT_EQ(none.result.status, host::RequestStatus::NoImagery) << none.result.message;
}

}  // namespace
}  // namespace velkor::serve
