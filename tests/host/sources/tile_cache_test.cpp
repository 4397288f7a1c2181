#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "host/sources/tile_cache.h"
#include "temp_dir.h"

namespace velkor::host {
namespace {

constexpr const char* kUrl = "http://tile3.velkor.example/?x1=0&y1=4000000&z=256&s=1&l=1";

TEST(TileCache, StoresAndLoadsUnderAHashedName) {
  test::TempDir dir;
  const TileCache cache(dir / "tiles");  // created on first store
  const Bytes body = {0xFF, 0xD8, 0xFF, 0x00, 0x01};
  Bytes loaded;
  EXPECT_FALSE(cache.Load(kUrl, loaded));
  std::string error;
  ASSERT_TRUE(cache.Store(kUrl, body, error)) << error;
  ASSERT_TRUE(cache.Load(kUrl, loaded));
  EXPECT_EQ(loaded, body);

  // One file, named by digits alone: nothing of the URL reaches the path.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "tiles")) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9a-f]{16}\\.tile"))) << names[0];
  EXPECT_EQ(cache.PathFor(kUrl).filename().string(), names[0]);
  EXPECT_NE(cache.PathFor(kUrl), cache.PathFor(std::string(kUrl) + "x"));
}

// A file under the right name that holds another URL (a collision, or a file
// someone put there) is a miss, never another tile's picture.
TEST(TileCache, FileOfAnotherUrlIsAMiss) {
  test::TempDir dir;
  const TileCache cache(dir.path());
  std::string error;
  ASSERT_TRUE(cache.Store("http://tile1.velkor.example/?other", {1, 2, 3}, error)) << error;
  std::filesystem::rename(cache.PathFor("http://tile1.velkor.example/?other"), cache.PathFor(kUrl));
  Bytes loaded;
  EXPECT_FALSE(cache.Load(kUrl, loaded));

  std::ofstream(cache.PathFor(kUrl), std::ios::binary) << "garbage";
  EXPECT_FALSE(cache.Load(kUrl, loaded));
}

TEST(TileCache, UnwritableFolderIsAnError) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  const TileCache cache(dir / "file");  // a file where the folder should be
  std::string error;
  EXPECT_FALSE(cache.Store(kUrl, {1}, error));
  EXPECT_NE(error.find("cache"), std::string::npos) << error;
}

// Writers of one entry at once, and a reader among them: the reader sees no
// entry or one writer's whole body, never a mixture or a part, and the
// folder ends with one entry and no temporary file.
TEST(TileCache, WritersAtOnceLeaveOneWholeEntry) {
  test::TempDir dir;
  const TileCache cache(dir.path());
  constexpr int kWriters = 6;
  std::vector<Bytes> bodies;
  for (int w = 0; w < kWriters; ++w) {
    // Sizes apart by more than a write's buffer, so that parts would show.
    bodies.emplace_back(static_cast<std::size_t>(20000 + 70000 * w), static_cast<std::uint8_t>(w));
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round) {
        std::string error;
        if (!cache.Store(kUrl, bodies[w], error)) ++failures;
      }
    });
  }
  int seen = 0;
  std::thread reader([&] {
    while (!done) {
      Bytes loaded;
      if (!cache.Load(kUrl, loaded)) continue;
      ++seen;
      if (std::find(bodies.begin(), bodies.end(), loaded) == bodies.end()) ++failures;
    }
  });
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(seen, 0);

  Bytes last;
  ASSERT_TRUE(cache.Load(kUrl, last));
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), last), bodies.end());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{cache.PathFor(kUrl).filename().string()});
}

TEST(TileCache, RemoveTakesTheEntryAway) {
  test::TempDir dir;
  const TileCache cache(dir.path());
  std::string error;
  ASSERT_TRUE(cache.Store(kUrl, {1, 2}, error)) << error;
  cache.Remove(kUrl);
  cache.Remove(kUrl);  // no entry: nothing to do
  Bytes loaded;
  EXPECT_FALSE(cache.Load(kUrl, loaded));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace velkor::host
