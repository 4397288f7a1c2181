// velkor-render's --cache through the tool: only tiles go in, a bad entry
// heals, --refresh replaces, missing tiles stay out, and runs at once share
// the folder.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/sources/synthetic_tile_service.h"
#include "host/sources/tile_cache.h"
#include "host/sources/tile_check.h"
#include "tile_server.h"
#include "tool_fixture.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

// The names in folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Nine entries, each a whole tile under its hashed name, and nothing else.
void ExpectNineGoodEntries(const std::filesystem::path& folder,
                           const std::vector<std::string>& urls) {
  const std::vector<std::string> names = Names(folder);
  EXPECT_EQ(names.size(), 9u);
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{16}\\.tile"))) << name;
  }
  const host::TileCache cache(folder);
  for (const std::string& url : urls) {
    host::Bytes file;
    host::DecodedImage image;
    std::string reason;
    ASSERT_TRUE(cache.Load(url, file)) << url;
    EXPECT_TRUE(host::DecodeAsTile(file, image, reason)) << url << ": " << reason;
  }
}

class CacheTool : public ToolTest {
 protected:
  // A first run that fills the cache; its image is the reference.
  void SetUp() override {
    host::test::TileServer server;
    const host::test::ToolRun run =
        host::test::RunTool(Args("hybrid", "ref.png", Http(server, {"-q", "--cache", Cache()})));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    urls_ = server.Urls();
    ASSERT_EQ(urls_.size(), 9u);
    url_ = urls_[4];
  }

  std::string Cache() const { return (dir_ / "cache").string(); }

  // Puts body in the cache as url's entry, as a bad download once did.
  void Spoil(const host::Bytes& body) const {
    std::string error;
    ASSERT_TRUE(host::TileCache(Cache()).Store(url_, body, error)) << error;
  }

  std::vector<std::string> urls_;
  std::string url_;  // the tile whose entry a test spoils
};

TEST_F(CacheTool, ABadEntryIsFetchedAgainAndReplaced) {
  const host::Bytes tile = host::AnswerTileUrl(url_).body;
  const host::Bytes html = {'<', 'h', 't', 'm', 'l', '>'};
  const host::Bytes halfTile(tile.begin(), tile.begin() + tile.size() / 2);
  for (const host::Bytes& bad : {html, halfTile, host::Bytes{}}) {
    SCOPED_TRACE(bad.size());
    Spoil(bad);
    host::test::TileServer server;
    const host::test::ToolRun run =
        host::test::RunTool(Args("hybrid", "out.png", Http(server, {"-q", "--cache", Cache()})));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Only the bad entry went to the server, and the image is right.
    EXPECT_EQ(server.RequestCount(), 1);
    EXPECT_EQ(server.RequestCount(url_), 1);
    EXPECT_EQ(ReadAll(dir_ / "out.png"), ReadAll(dir_ / "ref.png"));
    host::Bytes healed;
    ASSERT_TRUE(host::TileCache(Cache()).Load(url_, healed));
    EXPECT_EQ(healed, tile);
    ExpectNineGoodEntries(Cache(), urls_);
  }
}

TEST_F(CacheTool, OfflineABadEntryFailsNamingTheFileAndTheUrl) {
  Spoil({'<', 'h', 't', 'm', 'l', '>'});
  const host::test::ToolRun run = host::test::RunTool(
      Args("hybrid", "out.png", {"-q", "--source", "http", "--cache", Cache(), "--offline"}));
  EXPECT_EQ(run.exitCode, 5);
  const std::string file = host::TileCache(Cache()).PathFor(url_).string();
  EXPECT_EQ(run.err, "velkor-render: 1 of 9 tiles failed, the first " + url_ + ": the cache file " +
                         file +
                         " holds no tile (not a JPEG or PNG image (6 bytes)); without --offline "
                         "it is fetched again; --allow-missing renders without them\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
  // Left for the user to look at.
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(CacheTool, RefreshFetchesEveryTileAgainAndReplacesTheEntries) {
  // A whole tile, but another one's: only a fresh fetch can tell.
  Spoil(host::AnswerTileUrl(urls_[0]).body);
  {
    host::test::TileServer server;
    const host::test::ToolRun stale =
        host::test::RunTool(Args("hybrid", "stale.png", Http(server, {"-q", "--cache", Cache()})));
    ASSERT_EQ(stale.exitCode, 0) << stale.err;
    EXPECT_EQ(server.RequestCount(), 0);
    EXPECT_NE(ReadAll(dir_ / "stale.png"), ReadAll(dir_ / "ref.png"));
  }
  host::test::TileServer server;
  const host::test::ToolRun run = host::test::RunTool(
      Args("hybrid", "out.png", Http(server, {"-q", "--cache", Cache(), "--refresh"})));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(server.RequestCount(), 9);
  EXPECT_EQ(ReadAll(dir_ / "out.png"), ReadAll(dir_ / "ref.png"));
  host::Bytes entry;
  ASSERT_TRUE(host::TileCache(Cache()).Load(url_, entry));
  EXPECT_EQ(entry, host::AnswerTileUrl(url_).body);
  ExpectNineGoodEntries(Cache(), urls_);
}

// A tile the server no longer has is missing, and its old entry goes.
TEST_F(CacheTool, RefreshForgetsATileTheServerNoLongerHas) {
  host::test::TileServer server;
  server.Inject(host::test::Fault::Gone, url_);
  const host::test::ToolRun run = host::test::RunTool(
      Args("hybrid", "out.png", Http(server, {"-q", "--cache", Cache(), "--refresh"})));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "velkor-render: 1 of 9 tiles is missing (HTTP 410: 1)\n");
  EXPECT_FALSE(std::filesystem::exists(host::TileCache(Cache()).PathFor(url_)));
  EXPECT_EQ(Names(Cache()).size(), 8u);
}

TEST_F(CacheTool, MissingTilesAreNotCached) {
  const std::string cache = (dir_ / "fresh").string();
  host::test::TileServer server;
  server.Inject(host::test::Fault::NotFound, url_);
  const host::test::ToolRun online =
      host::test::RunTool(Args("hybrid", "online.png", Http(server, {"-q", "--cache", cache})));
  ASSERT_EQ(online.exitCode, 0) << online.err;
  EXPECT_EQ(Names(cache).size(), 8u);
  EXPECT_FALSE(std::filesystem::exists(host::TileCache(cache).PathFor(url_)));

  // Offline the missing tile is one not in the cache...
  const host::test::ToolRun offline = host::test::RunTool(
      Args("hybrid", "offline.png", {"-q", "--source", "http", "--cache", cache, "--offline"}));
  EXPECT_EQ(offline.exitCode, 5);
  EXPECT_NE(offline.err.find(url_ + ": not in the cache (--offline)"), std::string::npos)
      << offline.err;
  // ... which --allow-missing renders as the online run did.
  const host::test::ToolRun allowed = host::test::RunTool(
      Args("hybrid", "offline.png",
           {"-q", "--source", "http", "--cache", cache, "--offline", "--allow-missing"}));
  ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_EQ(ReadAll(dir_ / "offline.png"), ReadAll(dir_ / "online.png"));
}

// Two processes writing the same entries at once both succeed, and leave one
// whole file an entry and no temporary file.
TEST_F(CacheTool, TwoRunsAtOnceShareOneFolder) {
  const std::string cache = (dir_ / "shared").string();
  host::test::TileServer server;
  host::test::ToolRun runs[2];
  std::thread first([&] {
    runs[0] = host::test::RunTool(Args("hybrid", "a.png", Http(server, {"-q", "--cache", cache})));
  });
  runs[1] = host::test::RunTool(Args("hybrid", "b.png", Http(server, {"-q", "--cache", cache})));
  first.join();
  for (const host::test::ToolRun& run : runs) EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadAll(dir_ / "a.png"), ReadAll(dir_ / "ref.png"));
  EXPECT_EQ(ReadAll(dir_ / "b.png"), ReadAll(dir_ / "ref.png"));
  ExpectNineGoodEntries(cache, urls_);
}

}  // namespace
}  // namespace velkor::render::test
