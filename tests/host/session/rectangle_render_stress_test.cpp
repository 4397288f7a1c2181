// One renderer, many threads: each call drives its own request through the
// real plug-in, so that side by side every call gets exactly the image (and
// the alpha) it gets alone, whichever thread runs its batch. Run under ThreadSanitizer by the tsan
// suite.
#include "host/session/rectangle_render.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/session/plugin_loader.h"
#include "host/session/request_head.h"
#include "host/sources/synthetic_tile_service.h"

namespace velkor::host {
namespace {

RectangleRequest Request(std::int32_t layerId, int zoom, GeoRect centres, int width, int height) {
  RectangleRequest r;
  r.layerId = layerId;
  r.zoom = zoom;
  r.centres = centres;
  r.width = width;
  r.height = height;
  return r;
}

TEST(RectangleRenderStress, EveryThreadGetsTheImageOfItsOwnRequest) {
  host::PluginLibrary plugin;
  ASSERT_TRUE(plugin.Load(VELKOR_PLUGIN_PATH)) << plugin.error();
  SyntheticTileSource source;
  const RectangleRenderer renderer(plugin, source);
  ASSERT_TRUE(renderer.InitLayer(u"sat", 1));
  ASSERT_TRUE(renderer.InitLayer(u"map", 2));

  // Across the no-data square (an alpha pass) and away from it, two layers.
  const std::vector<RectangleRequest> requests = {
      Request(1, 13, {4.80, 52.20, 4.95, 52.30}, 64, 48),
      Request(2, 13, {4.80, 52.20, 4.95, 52.30}, 48, 64),
      Request(1, 14, {5.50, 52.35, 5.56, 52.39}, 64, 48),
      Request(2, 14, {5.50, 52.35, 5.56, 52.39}, 40, 40),
  };
  std::vector<RectangleImage> alone;
  for (const RectangleRequest& r : requests) {
    alone.push_back(renderer.Render(r));
    ASSERT_EQ(alone.back().outcome.eventResult, 0);
    ASSERT_TRUE(alone.back().outcome.hasImage);
  }
  ASSERT_FALSE(alone[0].alpha.empty()) << "the no-data square has an alpha";
  ASSERT_TRUE(alone[2].alpha.empty()) << "imagery everywhere: none";

  constexpr int kThreads = 8, kRounds = 3;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % requests.size();
        // Half the calls run their batch on their own thread, half on the
        // caller's, as the server's workers do.
        RectangleRequest request = requests[i];
        request.batchOnCaller = (t + round) % 2 == 1;
        const RectangleImage image = renderer.Render(request);
        const Survey survey = renderer.SurveyRequest(
            MakeRequestHead(requests[i].layerId, requests[i].zoom, requests[i].centres,
                            requests[i].width, requests[i].height));
        if (image.outcome.pixels != alone[i].outcome.pixels) faults[t] += "pixels ";
        if (image.alpha != alone[i].alpha) faults[t] += "alpha ";
        if (survey.urls != alone[i].outcome.urls) faults[t] += "urls ";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

}  // namespace
}  // namespace velkor::host
