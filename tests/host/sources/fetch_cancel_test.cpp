// Downloads that nobody wants any more, against a real loopback tile host:
// a caller that gives up has its transfers closed soon and no retries
// started, while a download that another caller still waits for goes on;
// and what was cancelled is neither a failure of the host (its breaker)
// nor anything kept.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/sources/fetch_interest.h"
#include "host/sources/host_breaker.h"
#include "host/sources/http_fetcher.h"
#include "host/sources/tile_store.h"
#include "tile_server.h"

namespace velkor::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Fault;
using test::TileServer;

std::string TileUrl(int x) {
  return "http://tile1.velkor.example/?x1=" + std::to_string(-147456 + 2048 * x) +
         "&y1=5844992&z=2048&s=1&l=1";
}

std::vector<std::string> TileUrls(int first, int count) {
  std::vector<std::string> urls;
  for (int x = first; x < first + count; ++x) urls.push_back(TileUrl(x));
  return urls;
}

// Far longer than any bound below: only a download that was not cancelled
// would take them.
HttpOptions PatientOptions(const TileServer& tiles, const std::shared_ptr<HostBreaker>& breaker) {
  HttpOptions options;
  options.connectTo = tiles.Address();
  options.timeoutMs = 120000;
  options.retries = 3;
  options.retryBaseSeconds = 30;
  options.breaker = breaker;
  return options;
}

template <typename Condition>
bool WaitFor(Condition condition, Clock::duration limit = 30s) {
  for (const auto start = Clock::now(); Clock::now() - start < limit;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

struct Acquired {
  bool all = false;
  std::vector<TileRef> tiles;
  std::vector<std::string> failures;
};

std::future<Acquired> AcquireAsync(TileStore& store, std::vector<std::string> urls,
                                   const FetchInterest* interest) {
  return std::async(std::launch::async, [&store, urls = std::move(urls), interest] {
    Acquired got;
    got.all = store.Acquire(urls, got.tiles, got.failures, nullptr, nullptr, interest);
    return got;
  });
}

// A caller gives up on a provider that never answers (and on one that
// failed and would be tried again much later): its call returns, the
// provider sees every connection closed, no retry comes, the breaker heard
// of no failure, and once the provider is back the tiles come whole.
TEST(FetchCancel, ACallerThatGivesUpEndsItsDownloadsAndRetries) {
  struct Case {
    const char* name;
    Fault fault;
    int first;  // tiles no earlier case asked for
  };
  const Case cases[] = {
      {"the provider never answers", Fault::Hang, 0},
      {"a failure waits for its retry", Fault::ServerError, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileServer tiles;
    tiles.Inject(c.fault);
    // One failure would open it.
    const auto breaker = std::make_shared<HostBreaker>(1, std::chrono::seconds(60));
    HttpTileSource source(PatientOptions(tiles, breaker));
    TileStore store(source, 64u << 20);
    const std::vector<std::string> urls = TileUrls(c.first, 4);
    CancelToken token;
    const FetchInterest interest(&token);
    auto call = AcquireAsync(store, urls, &interest);
    ASSERT_TRUE(WaitFor([&] { return tiles.RequestCount() == 4; }));
    const auto cancelled = Clock::now();
    token.Cancel();
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    EXPECT_LT(Clock::now() - cancelled, 30s);
    const Acquired got = call.get();
    EXPECT_FALSE(got.all);
    for (std::size_t i = 0; i < urls.size(); ++i) {
      EXPECT_FALSE(got.tiles[i]);
      EXPECT_EQ(got.failures[i], kCancelledReason);
    }
    if (c.fault == Fault::Hang) {
      EXPECT_TRUE(WaitFor([&] { return tiles.Hanging() == 0; })) << tiles.Hanging();
      EXPECT_EQ(tiles.HangsClosedByClient(), 4);
    }
    const TileStoreStats stats = store.Stats();
    EXPECT_EQ(stats.cancelled, 4u);
    EXPECT_EQ(stats.failed, 0u);
    EXPECT_EQ(stats.downloadsInFlight, 0u);
    const HostBreaker::Stats hosts = breaker->Snapshot();
    EXPECT_EQ(hosts.opened, 0u);
    EXPECT_EQ(hosts.refused, 0u);

    // Nothing of it was kept: the provider back, every tile comes.
    tiles.Inject(Fault::None);
    std::vector<TileRef> again;
    std::vector<std::string> failures;
    EXPECT_TRUE(store.Acquire(urls, again, failures));
    for (std::size_t i = 0; i < urls.size(); ++i) {
      ASSERT_TRUE(again[i]) << failures[i];
      EXPECT_FALSE(again[i]->missing);
    }
    EXPECT_EQ(tiles.RequestCount(), 8);  // no retry came in between
  }
}

// Two callers share a slow tile's download. The first also waits for a
// tile of its own from a provider that never answers, and gives up: its
// own download ends and it stops waiting at once, while the shared one goes
// on and reaches the second, whole, from the one request the provider saw.
TEST(FetchCancel, ASharedDownloadGoesOnWhileAnyCallerWantsIt) {
  TileServer tiles;
  const std::string shared = TileUrl(20), firstOwn = TileUrl(21), secondOwn = TileUrl(22);
  tiles.Inject(Fault::Slow);
  tiles.Inject(Fault::Hang, firstOwn);
  const auto breaker = std::make_shared<HostBreaker>(1, std::chrono::seconds(60));
  HttpTileSource source(PatientOptions(tiles, breaker));
  TileStore store(source, 64u << 20);

  CancelToken secondToken, firstToken;
  const FetchInterest secondInterest(&secondToken), firstInterest(&firstToken);
  // The second downloads the shared tile, the first joins it.
  auto second = AcquireAsync(store, {shared, secondOwn}, &secondInterest);
  ASSERT_TRUE(WaitFor([&] { return tiles.RequestCount(shared) == 1; }));
  auto first = AcquireAsync(store, {firstOwn, shared}, &firstInterest);
  ASSERT_TRUE(WaitFor([&] { return tiles.Hanging() == 1; }));
  firstToken.Cancel();
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  const Acquired gaveUp = first.get();
  EXPECT_EQ(gaveUp.failures[0], kCancelledReason);
  EXPECT_EQ(gaveUp.failures[1], kCancelledReason);
  EXPECT_TRUE(WaitFor([&] { return tiles.Hanging() == 0; }));
  EXPECT_EQ(tiles.HangsClosedByClient(), 1);

  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  const Acquired kept = second.get();
  EXPECT_TRUE(kept.all);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.tiles[i]) << kept.failures[i];
    EXPECT_FALSE(kept.tiles[i]->missing);
  }
  EXPECT_EQ(tiles.RequestCount(shared), 1);
  const TileStoreStats stats = store.Stats();
  EXPECT_EQ(stats.sharedWaits, 1u);
  EXPECT_EQ(stats.cancelled, 1u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(stats.fromNetwork, 2u);
  EXPECT_EQ(breaker->Snapshot().opened, 0u);
}

}  // namespace
}  // namespace velkor::host
