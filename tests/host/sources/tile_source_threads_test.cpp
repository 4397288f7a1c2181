// The tile sources from several threads at once, as a server's workers call
// them: every fetch gets every tile, whole, and a shared cache stays sound,
// or, when it cannot be written, out of the way.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "host/sources/http_fetcher.h"
#include "host/sources/synthetic_imagery.h"
#include "host/sources/synthetic_tile_service.h"
#include "host/sources/tile_cache.h"
#include "temp_dir.h"
#include "tile_server.h"

namespace velkor::host {
namespace {

// A 3 x 3 block of sat tiles at zoom 14 (2048 m).
std::vector<std::string> Urls() {
  std::vector<std::string> urls;
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 3; ++y) {
      urls.push_back("http://tile" + std::to_string(1 + (x + y) % 4) +
                     ".velkor.example/?x1=" + std::to_string(-147456 + 2048 * x) +
                     "&y1=" + std::to_string(5844992 + 2048 * y) + "&z=2048&s=1&l=1");
    }
  }
  return urls;
}

// Each thread fetches the same batch several times; every tile comes back
// with the service's own pixels.
void FetchFromThreads(const TileSource& source) {
  const std::vector<std::string> urls = Urls();
  std::vector<Bytes> expected;
  for (const std::string& url : urls) expected.push_back(AnswerTileUrl(url).body);
  constexpr int kThreads = 8;
  std::vector<std::vector<std::vector<FetchedTile>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        std::vector<FetchedTile> tiles;
        std::string error;
        if (!source.Fetch(urls, tiles, error, nullptr, nullptr)) tiles.clear();
        results[t].push_back(std::move(tiles));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& rounds : results) {
    for (const std::vector<FetchedTile>& tiles : rounds) {
      ASSERT_EQ(tiles.size(), urls.size());
      for (std::size_t i = 0; i < urls.size(); ++i) {
        ASSERT_EQ(tiles[i].state, TileState::Here) << urls[i] << ": " << tiles[i].reason;
        EXPECT_EQ(tiles[i].file, expected[i]) << urls[i];
        EXPECT_EQ(tiles[i].image.width, kTileSizePx);
        EXPECT_EQ(tiles[i].image.pixels.size(), std::size_t{3} * kTileSizePx * kTileSizePx);
      }
    }
  }
}

TEST(TileSourceStress, SyntheticFromManyThreads) { FetchFromThreads(SyntheticTileSource()); }

TEST(TileSourceStress, HttpWithASharedCacheFromManyThreads) {
  test::TileServer server;
  test::TempDir dir;
  HttpOptions options;
  options.jobs = 4;
  options.connectTo = server.Address();
  options.cacheDir = dir.path() / "cache";
  FetchFromThreads(HttpTileSource(options));
  // Every tile went into the cache once it came, whole.
  EXPECT_GE(server.RequestCount(), 9);
  const TileCache cache(*options.cacheDir);
  for (const std::string& url : Urls()) {
    Bytes entry;
    ASSERT_TRUE(cache.Load(url, entry)) << url;
    EXPECT_EQ(entry, AnswerTileUrl(url).body);
  }
}

// A cache folder that cannot be made (below a file, which stops root too):
// every fetch still gets every tile, and the source says so once.
TEST(TileSourceStress, HttpWithAnUnwritableCacheFromManyThreads) {
  test::TileServer server;
  test::TempDir dir;
  std::ofstream(dir / "file") << "not a folder";
  HttpOptions options;
  options.jobs = 4;
  options.connectTo = server.Address();
  options.cacheDir = dir / "file" / "cache";
  std::atomic<int> notices{0};
  std::string notice;
  options.notice = [&](const std::string& line) {
    if (notices++ == 0) notice = line;
  };
  FetchFromThreads(HttpTileSource(options));
  EXPECT_EQ(notices.load(), 1);
  EXPECT_EQ(notice, "cannot create the cache folder " + options.cacheDir->string() +
                        ": Not a directory; tiles are used but not kept");
}

}  // namespace
}  // namespace velkor::host
