/*
 * Checks TileStore against two in-process sources. CountingSource answers by URL and counts
 * fetches, so a test can tell a tile served from memory (count unchanged) from one fetched again.
 * DecidingSource holds its first fetch at fixed steps, so that two requesting threads overlap in a
 * known order. Each test builds its own source and store, calls Acquire, then compares tiles,
 * reasons, fetch counts and the store's statistics.
 */
#include "host/sources/tile_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host/sources/fetch_interest.h"
#include "host/sources/tile_source.h"

namespace velkor::host {
namespace {

// Serves a flat 256 x 256 tile per URL (its byte the URL's length),
// "gone" as missing and "fail" as failed; counts what it was asked for, and
// can be made slow so that requests overlap.
class CountingSource : public TileSource {
 public:
  // Returns true even when a tile failed or is missing: the outcome travels in each tile's state
  // and reason, and tiles[i] answers urls[i].
  bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles, std::string&,
             FetchProgress*, const FetchInterest*) const override {
    // Sleeps before taking the mutex, so that overlapping calls wait side by side and not one
    // after the other.
    std::this_thread::sleep_for(delay);
    tiles.assign(urls.size(), FetchedTile{});
    for (std::size_t i = 0; i < urls.size(); ++i) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        ++fetches[urls[i]];
      }
      FetchedTile& tile = tiles[i];
      if (urls[i] == "fail") {
        tile.state = TileState::Failed;
        tile.reason = "HTTP 500";
      } else if (urls[i] == "gone") {
        tile.state = TileState::Missing;
        tile.reason = "HTTP 404";
      } else {
        tile.state = TileState::Here;
        tile.image.width = tile.image.height = 256;
        // 256 x 256 x 3 = 196608 bytes of one value: "bb" gives a tile full of 2, which lets a
        // test recognise whose tile it got.
        tile.image.pixels.assign(256 * 256 * 3, static_cast<std::uint8_t>(urls[i].size()));
        tile.file.assign(100, 1);
      }
    }
    return true;
  }
  int Fetches(const std::string& url) {
    std::lock_guard<std::mutex> hold(mutex);
    return fetches[url];
  }

  std::chrono::milliseconds delay{0};
  // Mutable because Fetch is const and still has to count; the mutex guards the map, as fetches
  // may come from several threads.
  mutable std::mutex mutex;
  mutable std::map<std::string, int> fetches;
};

constexpr std::size_t kMiB = 1 << 20;

// Eight threads ask for the same three URLs while a fetch takes 200 ms. A count of 1 per URL means
// that no thread started a download of its own. Each thread also checks that tiles[1] holds 2, the
// length of "bb", so the results keep the order of the request.
TEST(TileStore, SharesADownloadInFlightAmongRequests) {
  CountingSource source;
  source.delay = std::chrono::milliseconds(200);
  TileStore store(source, 64 * kMiB);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<TileRef> tiles;
      std::vector<std::string> error;
      if (store.Acquire({"a", "bb", "ccc"}, tiles, error) && tiles.size() == 3 &&
          tiles[1]->image.pixels[0] == 2) {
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

// A tile costs 196608 pixel bytes plus 100 file bytes, 196708 in all. The capacity of three and a
// half tiles is 688478 bytes: three tiles take 590124 and fit, a fourth would make 786832, so one
// has to go.
TEST(TileStore, KeepsWithinItsBytesLeastRecentlyUsedOut) {
  CountingSource source;
  const std::size_t tileBytes = 256 * 256 * 3 + 100;
  TileStore store(source, 3 * tileBytes + tileBytes / 2);  // room for three tiles
  std::vector<TileRef> tiles;
  std::vector<std::string> error;
  for (const char* url : {"t1", "t2", "t3"}) ASSERT_TRUE(store.Acquire({url}, tiles, error));
  ASSERT_TRUE(store.Acquire({"t1"}, tiles, error));  // t1 is now the most recent
  ASSERT_TRUE(store.Acquire({"t4"}, tiles, error));  // t2 goes
  EXPECT_LE(store.Stats().bytesInUse, 3 * tileBytes + tileBytes / 2);
  EXPECT_EQ(store.Stats().tilesCached, 3u);
  // t2 must come last: fetching it pushes out another tile. Asked first, it would evict t3, then
  // the least recently used, and the count of t3 would become 2.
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
  std::vector<std::string> error;
  ASSERT_TRUE(store.Acquire({"x"}, tiles, error));
  ASSERT_TRUE(store.Acquire({"x"}, tiles, error));
  EXPECT_EQ(source.Fetches("x"), 2);
  EXPECT_EQ(store.Stats().bytesInUse, 0u);
}

// Tiles and errors keep the positions of the request: a tile that came has a reference and an
// empty reason, a failed one a null reference and its reason. One failure makes Acquire return
// false without costing the other tile.
TEST(TileStore, FailuresAreReportedAndNotKept) {
  CountingSource source;
  TileStore store(source, 64 * kMiB);
  std::vector<TileRef> tiles;
  std::vector<std::string> error;
  EXPECT_FALSE(store.Acquire({"a", "fail"}, tiles, error));
  EXPECT_NE(tiles[0], nullptr);
  EXPECT_EQ(tiles[1], nullptr);
  EXPECT_EQ(error, (std::vector<std::string>{"", "HTTP 500"}));
  EXPECT_FALSE(store.Acquire({"fail"}, tiles, error));
  EXPECT_EQ(source.Fetches("fail"), 2);
  EXPECT_EQ(store.Stats().tilesCached, 1u);  // "a" came whole
}

// The source sets no image for "gone", so the white 256 x 256 pixels come from the store. Acquire
// still returns true, since a missing tile is no failure.
TEST(TileStore, MissingTilesAreWhiteWithoutAFileAndNotKept) {
  CountingSource source;
  TileStore store(source, 64 * kMiB);
  std::vector<TileRef> tiles;
  std::vector<std::string> error;
  ASSERT_TRUE(store.Acquire({"gone"}, tiles, error));
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_TRUE(tiles[0]->missing);
  EXPECT_TRUE(tiles[0]->file.empty());
  EXPECT_EQ(tiles[0]->image.pixels, Bytes(256 * 256 * 3, 0xFF));
  ASSERT_TRUE(store.Acquire({"gone"}, tiles, error));
  EXPECT_EQ(source.Fetches("gone"), 2);
}

}  // namespace
}  // namespace velkor::host

namespace velkor::host {
namespace {

// Its first fetch asks whether its tile is wanted when the test says so,
// and ends as the answer was (cancelled, if not) when the test says so;
// every later fetch serves the tile.
class DecidingSource : public TileSource {
 public:
  // Starts at 1 because step_ starts at 0, so WaitFor(Started) cannot pass before the first fetch
  // has begun.
  enum Step { Started = 1, Decide, Decided, Finish };

  // Fills tiles[0] only, so it serves requests of one URL. The waits release mutex_, which lets
  // the test thread move the steps on with Go and WaitFor.
  bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles, std::string&,
             FetchProgress*, const FetchInterest* interest) const override {
    tiles.assign(urls.size(), FetchedTile{});
    std::unique_lock<std::mutex> hold(mutex_);
    bool wanted = true;
    if (fetches_++ == 0) {
      To(Started);
      changed_.wait(hold, [this] { return step_ == Decide; });
      // The answer is taken here and kept: a waiter that joins between Decided and Finish no
      // longer changes it.
      wanted = interest == nullptr || interest->Wanted(0);
      To(Decided);
      changed_.wait(hold, [this] { return step_ == Finish; });
    }
    FetchedTile& tile = tiles[0];
    if (!wanted) {
      tile.reason = kCancelledReason;
      tile.cancelled = true;
      return true;
    }
    tile.state = TileState::Here;
    tile.image.width = tile.image.height = 256;
    tile.image.pixels.assign(256 * 256 * 3, 7);
    tile.file.assign(100, 1);
    return true;
  }

  // The caller holds mutex_. It notifies all because the fetch and the test wait on the same
  // condition variable for different steps.
  void To(Step step) const {
    step_ = step;
    changed_.notify_all();
  }
  void Go(Step step) {
    std::lock_guard<std::mutex> hold(mutex_);
    To(step);
  }
  // Waits for exactly this step, not for one at least as late. That works because after Started
  // and Decided the fetch stands still until the test calls Go.
  void WaitFor(Step step) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return step_ == step; });
  }
  int Fetches() {
    std::lock_guard<std::mutex> hold(mutex_);
    return fetches_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int step_ = 0;
  mutable int fetches_ = 0;
};

// A request joins a download just after its only waiter gave up and the
// source decided to end it: the tile is not lost to the newcomer, which
// asks for it again.
TEST(TileStore, ADownloadCancelledUnderALateWaiterIsFetchedAgainForIt) {
  DecidingSource source;
  TileStore store(source, 8 * kMiB);
  CancelToken token;
  const FetchInterest gaveUp(&token);
  // Each thread writes only its own pair of vectors, and the test reads them after both joins.
  std::vector<TileRef> firstTiles, lateTiles;
  std::vector<std::string> firstFailures, lateFailures;
  std::thread first(
      [&] { store.Acquire({"t"}, firstTiles, firstFailures, nullptr, nullptr, &gaveUp); });
  source.WaitFor(DecidingSource::Started);
  token.Cancel();
  source.Go(DecidingSource::Decide);
  source.WaitFor(DecidingSource::Decided);
  std::thread late([&] { store.Acquire({"t"}, lateTiles, lateFailures); });
  while (store.Stats().sharedWaits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Finish comes only once sharedWaits shows the late request waiting on the first download.
  // Released sooner, the late request might start a fresh download, and the case would not be
  // tested.
  source.Go(DecidingSource::Finish);
  first.join();
  late.join();
  EXPECT_FALSE(firstTiles[0]);
  EXPECT_EQ(firstFailures[0], kCancelledReason);
  ASSERT_TRUE(lateTiles[0]) << lateFailures[0];
  EXPECT_EQ(lateTiles[0]->image.pixels[0], 7);
  // One fetch ended as cancelled and one served the newcomer; the cancelled one counts apart from
  // the failures.
  EXPECT_EQ(source.Fetches(), 2);
  const TileStoreStats stats = store.Stats();
  EXPECT_EQ(stats.cancelled, 1u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(stats.tilesCached, 1u);
}

}  // namespace
}  // namespace velkor::host
