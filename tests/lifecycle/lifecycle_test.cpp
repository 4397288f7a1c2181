// The host's whole life with the library: load, set up, register layers,
// request and complete for every kind, unload with layers registered, load
// again. Run under LeakSanitizer (asan suite) and Valgrind memcheck, where a
// leak or a stray access at unload shows up.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fake_host.h"
#include "loaded_plugin.h"
#include "request_head.h"
#include "synthetic_tiles.h"

namespace velkor::testing {
namespace {

DataRequestRecord Head(std::int32_t layerId) {
  return RequestHead(layerId, 15, 64, 48, {14.40, 50.05, 14.43, 50.07});
}

std::unique_ptr<Completion> TilesFor(const FakeHost::Batch& batch, bool firstIsPlaceholder) {
  std::vector<std::vector<std::uint8_t>> decoded, raw;
  for (std::size_t i = 0; i < batch.urls.size(); ++i) {
    decoded.push_back(PositionTile(static_cast<std::uint8_t>(i)));
    raw.push_back(RawFile(i == 0 && firstIsPlaceholder ? 8321 : 5000));
  }
  return std::make_unique<Completion>(batch.request, std::move(decoded), std::move(raw));
}

// One host session: every kind, ids shared, a rejected name, a completion
// from inside DownloadCallback, a host failure, and the library unloaded
// with all of it registered.
void RunSession(LoadedPlugin& plugin, FakeHost& host) {
  ASSERT_EQ(plugin.error(), "");
  const PluginInfo* info = plugin.QuelPluginInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->infoValue, 2);
  host.Install(plugin.DataSetDownloadCallback, plugin.DataSetEventCallback);

  ASSERT_TRUE(plugin.DataInitLayer(u"SAT", 1));
  ASSERT_TRUE(plugin.DataInitLayer(u"sat", 4));
  ASSERT_TRUE(plugin.DataInitLayer(u"Map", 2));
  ASSERT_TRUE(plugin.DataInitLayer(u"hybrid", 3));
  EXPECT_FALSE(plugin.DataInitLayer(u"road", 5));
  EXPECT_FALSE(plugin.DataInitLayer(u"", 6));

  for (std::int32_t id : {1, 2, 3, 4}) {
    SCOPED_TRACE(id);
    host.Clear();
    const DataRequestRecord head = Head(id);
    ASSERT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
    const auto batches = host.Batches();
    ASSERT_EQ(batches.size(), 1u);
    auto completion = TilesFor(batches[0], id == 3);
    batches[0].completion(VELKOR_OK, completion->request());
    const auto events = host.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, VELKOR_OK);
    EXPECT_EQ(events[0].pixels.size(), std::size_t{head.width} * head.height * 3);
  }

  // Completed before DownloadCallback returns, then a host failure.
  host.Clear();
  std::unique_ptr<Completion> inlineTiles;
  host.onBatch = [&](const FakeHost::Batch& batch) {
    inlineTiles = TilesFor(batch, false);
    batch.completion(VELKOR_OK, inlineTiles->request());
    batch.completion(9, inlineTiles->request());
  };
  const DataRequestRecord head = Head(2);
  EXPECT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
  host.onBatch = nullptr;
  const auto events = host.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].result, VELKOR_OK);
  EXPECT_EQ(events[1].result, 9);
  EXPECT_EQ(events[1].image.data, nullptr);

  const DataRequestRecord unknown = Head(5);
  EXPECT_EQ(plugin.DataRequest(&unknown), VELKOR_FAILED);
}

TEST(Lifecycle, UnloadWithLayersRegisteredThenLoadAgain) {
  FakeHost host;
  {
    LoadedPlugin plugin;
    RunSession(plugin, host);
  }
  // A second load starts from scratch: the first one's registrations went
  // with the unload.
  LoadedPlugin again;
  ASSERT_EQ(again.error(), "");
  host.Install(again.DataSetDownloadCallback, again.DataSetEventCallback);
  const DataRequestRecord head = Head(1);
  EXPECT_EQ(again.DataRequest(&head), VELKOR_FAILED);
  RunSession(again, host);
}

}  // namespace
}  // namespace velkor::testing
