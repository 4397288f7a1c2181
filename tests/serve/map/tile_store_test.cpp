/*
 * Checks how TileStore shares, keeps, evicts and refuses tiles, by counting the downloads that
 * reach a fake source behind it. A count that stays at one means the store answered from a
 * download in flight or from its cache; a second one means the tile was not kept. Tiles are flat
 * images whose byte value is the length of their URL, so a mix-up between tiles can be seen.
 */
#include "serve/map/tile_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "render/codecs/png_codec.h"
#include "render/sources/tile_source.h"

namespace velkor::serve {
namespace {

// Serves a flat 256 x 256 PNG per URL, counts what it was asked for, and
// can be made slow so that requests overlap.
class CountingSource : public render::TileSource {
 public:
  bool FetchAll(const std::vector<std::string>& urls, std::vector<render::Bytes>& files,
                std::string& error, render::ProgressLine&) override {
    // Sleeps before taking the mutex, so that slow calls can overlap instead of queueing on each
    // other.
    std::this_thread::sleep_for(delay);
    files.clear();
    for (const std::string& url : urls) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        // Counted before the outcome is known, so failed downloads count too.
        ++fetches[url];
      }
      if (url == "fail") {
        error = "download failed: fail: HTTP 500";
        return false;
      }
      render::Bytes pixels(256 * 256 * 3, static_cast<std::uint8_t>(url.size()));
      // The small tile is a valid PNG of the wrong size: the fetch succeeds and the refusal has to
      // come from the store.
      files.push_back(url == "small" ? render::EncodePng(pixels.data(), 16, 16)
                                     : render::EncodePng(pixels.data(), 256, 256));
    }
    return true;
  }
  int Fetches(const std::string& url) {
    std::lock_guard<std::mutex> hold(mutex);
    return fetches[url];
  }

  // Read without the mutex, so set it before any thread uses the source.
  std::chrono::milliseconds delay{0};
  std::mutex mutex;
  std::map<std::string, int> fetches;
};

constexpr std::size_t kMiB = 1 << 20;

TEST(TileStore, SharesADownloadInFlightAmongRequests) {
  CountingSource source;
  source.delay = std::chrono::milliseconds(200);
  TileStore store(source, 64 * kMiB);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<TileRef> tiles;
      std::string error;
      // Tiles come back in the order of the URLs: the second is "bb", whose bytes are all 2.
      if (store.Acquire({"a", "bb", "ccc"}, tiles, error) && tiles.size() == 3 &&
          tiles[1]->decoded.pixels[0] == 2) {
        ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(source.Fetches("a"), 1);
  EXPECT_EQ(source.Fetches("bb"), 1);
  EXPECT_EQ(source.Fetches("ccc"), 1);
}

TEST(TileStore, KeepsWithinItsBytesLeastRecentlyUsedOut) {
  CountingSource source;
  const std::size_t tileBytes = 256 * 256 * 3;
  // Counted as decoded pixels, 196608 bytes a tile: three fit in the 688128 bytes, a fourth would
  // need 786432.
  TileStore store(source, 3 * tileBytes + tileBytes / 2);  // room for three tiles
  std::vector<TileRef> tiles;
  std::string error;
  for (const char* url : {"t1", "t2", "t3"}) ASSERT_TRUE(store.Acquire({url}, tiles, error));
  ASSERT_TRUE(store.Acquire({"t1"}, tiles, error));  // t1 is now the most recent
  ASSERT_TRUE(store.Acquire({"t4"}, tiles, error));  // t2 goes
  EXPECT_LE(store.Stats().bytesInUse, 3 * tileBytes + tileBytes / 2);
  EXPECT_EQ(store.Stats().tilesCached, 3u);
  // t2 is asked for last on purpose: downloading it again pushes another tile out, which would
  // spoil the counts of any asked for after it.
  for (const char* url : {"t1", "t3", "t4", "t2"}) ASSERT_TRUE(store.Acquire({url}, tiles, error));
  EXPECT_EQ(source.Fetches("t1"), 1);
  EXPECT_EQ(source.Fetches("t3"), 1);
  EXPECT_EQ(source.Fetches("t4"), 1);
  EXPECT_EQ(source.Fetches("t2"), 2);
}

TEST(TileStore, ZeroCapacityKeepsNothingButStillServes) {
  CountingSource source;
  TileStore store(source, 0);
  std::vector<TileRef> tiles;
  std::string error;
  ASSERT_TRUE(store.Acquire({"x"}, tiles, error));
  ASSERT_TRUE(store.Acquire({"x"}, tiles, error));
  EXPECT_EQ(source.Fetches("x"), 2);
  EXPECT_EQ(store.Stats().bytesInUse, 0u);
}

TEST(TileStore, FailuresAreReportedAndNotKept) {
  CountingSource source;
  TileStore store(source, 64 * kMiB);
  std::vector<TileRef> tiles;
  std::string error;
  EXPECT_FALSE(store.Acquire({"fail"}, tiles, error));
  EXPECT_NE(error.find("HTTP 500"), std::string::npos) << error;
  EXPECT_FALSE(store.Acquire({"fail"}, tiles, error));
  // The second request went to the source again, so the failure itself was not remembered.
  EXPECT_EQ(source.Fetches("fail"), 2);

  EXPECT_FALSE(store.Acquire({"small"}, tiles, error));
  EXPECT_NE(error.find("not 256 x 256"), std::string::npos) << error;
  EXPECT_EQ(store.Stats().tilesCached, 0u);
}

}  // namespace
}  // namespace velkor::serve
