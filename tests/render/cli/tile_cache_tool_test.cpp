// velkor-render's --cache through the tool: only tiles go in, a bad entry
// heals, --refresh replaces, missing tiles stay out, runs at once share the
// folder, and a cache that cannot be written costs a warning, never a tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// An entry for each of urls, a whole tile under its hashed name, and
// nothing else.
void ExpectGoodEntries(const std::filesystem::path& folder, const std::vector<std::string>& urls) {
  const host::TileCache cache(folder);
  std::vector<std::string> hashed;
  for (const std::string& url : urls) hashed.push_back(cache.PathFor(url).filename().string());
  std::sort(hashed.begin(), hashed.end());
  EXPECT_EQ(Names(folder), hashed);
  for (const std::string& url : urls) {
    host::Bytes file;
    host::DecodedImage image;
    std::string reason;
    ASSERT_TRUE(cache.Load(url, file)) << url;
    EXPECT_TRUE(host::DecodeAsTile(file, image, reason)) << url << ": " << reason;
  }
}

// Nine entries, each a whole tile under its hashed name, and nothing else.
void ExpectNineGoodEntries(const std::filesystem::path& folder,
                           const std::vector<std::string>& urls) {
  ASSERT_EQ(urls.size(), 9u);
  ExpectGoodEntries(folder, urls);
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
                         " holds no tile (not a JPEG or PNG image (6 bytes)); a run that may "
                         "download fetches it again; --allow-missing renders without them\n");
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
  EXPECT_NE(offline.err.find(url_ + ": not in the cache, and the source is offline"), std::string::npos)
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

// A server that answers 200 with what is no tile: nothing of it reaches
// the cache, whatever else the run keeps.
TEST_F(CacheTool, NoBodyThatIsNoTileIsKept) {
  for (const host::test::Fault fault :
       {host::test::Fault::Html, host::test::Fault::Empty, host::test::Fault::WrongSize}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const std::filesystem::path cache =
        dir_.path() / ("fresh" + std::to_string(static_cast<int>(fault)));
    host::test::TileServer server;
    server.Inject(fault, url_);
    const host::test::ToolRun run = host::test::RunTool(Args(
        "hybrid", "out.png", Http(server, {"-q", "--retries", "1", "--cache", cache.string()})));
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_EQ(server.RequestCount(url_), 2);
    std::vector<std::string> others = urls_;
    others.erase(std::find(others.begin(), others.end(), url_));
    ExpectGoodEntries(cache, others);
  }
}

// Caches that cannot take a tile: the render uses what it downloaded, reads
// what the cache holds, and says once that it keeps nothing.
struct UnwritableCase {
  const char* name;
  // The cache folder, below the test's folder.
  const char* cache;
  // Run before the tool in a mount namespace of its own, so that nothing of
  // it outlives the run, with $C for the cache folder and $D for the test's
  // folder; empty: the tool runs as it is. After the run the cache folder's
  // names go to $D/listing, read while the mount still holds.
  const char* mount;
  bool dropOneEntry;    // the filled cache without url_'s entry
  const char* warning;  // the one line on stderr, a pattern
  int requests;         // that reach the server
};

const UnwritableCase kUnwritableCases[] = {
    // A file where a folder should be: nothing can be created, even by root.
    {"below_a_file", "file/cache", "", false,
     "cannot create the cache folder \\S+/file/cache: Not a directory", 9},
    // The filled cache, read-only: its tiles are read, the one it lacks is
    // fetched and used.
    {"read_only", "cache", "mount --bind \"$C\" \"$C\"; mount -o remount,bind,ro \"$C\"", true,
     "cannot write in the cache folder \\S+/cache: Read-only file system", 1},
    // A disk full to the last byte: the entries are created but not written.
    {"full", "full/cache",
     "mkdir -p \"$D/full\"; mount -t tmpfs -o size=64k tmpfs \"$D/full\"; mkdir \"$C\"; "
     "cat /dev/zero > \"$D/full/fill\" 2>/dev/null || true",
     false,
     "cannot write the cache file \\S+/full/cache/[0-9a-f]{16}\\.tile\\.part-[0-9-]+: "
     "No space left on device",
     9},
};

class UnwritableCache : public CacheTool, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableCache, CostsOneWarningAndNoTile) {
  const UnwritableCase& c = GetParam();
  const std::filesystem::path cache = dir_ / c.cache;
  std::ofstream(dir_ / "file") << "not a folder";
  if (c.dropOneEntry) std::filesystem::remove(host::TileCache(cache).PathFor(url_));
  host::test::TileServer server;
  const std::vector<std::string> args =
      Args("hybrid", "out.png", Http(server, {"-q", "--cache", cache.string()}));
  host::test::ToolRun run;
  if (std::string(c.mount).empty()) {
    run = host::test::RunTool(args);
  } else {
    // Mounts need root and a kernel that lets it make a mount namespace.
    const std::string probe = (dir_ / "probe").string();
    std::filesystem::create_directory(probe);
    if (host::test::RunProgram({"unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", probe})
            .exitCode != 0) {
      GTEST_SKIP() << "cannot mount here (needs root and unshare -m)";
    }
    const std::string script = std::string("set -e; C='") + cache.string() + "'; D='" +
                               dir_.path().string() + "'; " + c.mount +
                               "; set +e; \"$@\"; status=$?; ls -A \"$C\" > \"$D/listing\"; "
                               "exit $status";
    std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script, "sh", VELKOR_RENDER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    run = host::test::RunProgram(argv);
  }

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex(std::string("velkor-render: ") + c.warning +
                                                   "; tiles are used but not kept\n")))
      << run.err;
  EXPECT_EQ(server.RequestCount(), c.requests);
  EXPECT_EQ(ReadAll(dir_ / "out.png"), ReadAll(dir_ / "ref.png"));
  if (std::string(c.mount).empty()) {
    EXPECT_FALSE(std::filesystem::exists(cache));
    return;
  }
  // No entry and no temporary file was left where the run saw the cache.
  std::ifstream listing(dir_ / "listing");
  std::vector<std::string> seen;
  for (std::string name; std::getline(listing, name);) seen.push_back(name);
  std::sort(seen.begin(), seen.end());
  if (c.dropOneEntry) {
    std::vector<std::string> others = urls_;
    others.erase(std::find(others.begin(), others.end(), url_));
    ExpectGoodEntries(cache, others);
    EXPECT_EQ(seen, Names(cache));
  } else {
    EXPECT_EQ(seen, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableCache, ::testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::render::test
