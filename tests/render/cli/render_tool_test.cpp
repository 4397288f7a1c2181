// velkor-render end to end: the real plug-in, loaded by the tool, with tiles
// from the synthetic source or from a local server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/codecs/png_codec.h"
#include "tile_server.h"
#include "tool_fixture.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

// Drives the velkor-render tool through whole runs and judges each by its exit status, its
// messages, the files it leaves and, where a local tile server is involved, the requests that
// server counted. A test that needs a server starts its own and injects the fault before the tool
// runs, so counts cover that test alone. Renders are compared byte for byte, mostly with a
// synthetic render of the same request as the reference. Failures are kept as tables that feed
// parameterized suites, one row for each case.
class RenderTool : public ToolTest {};

class EachLayer : public RenderTool, public ::testing::WithParamInterface<const char*> {};

// The same request through the network path gives the same bytes: the HTTP
// fetcher adds and loses nothing, and the tiles take the same decoding path.
TEST_P(EachLayer, HttpRenderMatchesSyntheticByteForByte) {
  const std::string layer = GetParam();
  // The reference render, made without a server. The two runs write different file names, so the
  // second cannot overwrite what it is compared with.
  const host::test::ToolRun synthetic = host::test::RunTool(Args(layer, "synthetic.png"));
  ASSERT_EQ(synthetic.exitCode, 0) << synthetic.err;
  host::test::TileServer server;
  const host::test::ToolRun http = host::test::RunTool(Args(layer, "http.png", Http(server)));
  ASSERT_EQ(http.exitCode, 0) << http.err;
  const host::Bytes a = ReadAll(dir_ / "synthetic.png");
  // Two empty results would compare equal, so the reference must hold something before the
  // comparison means anything.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, ReadAll(dir_ / "http.png"));

  // The requests kept the plug-in's host names and named the tool.
  ASSERT_EQ(server.RequestCount(), 9);
  for (const std::string& host : server.Hosts()) {
    EXPECT_TRUE(std::regex_match(host, std::regex("tile[1-4]\\.velkor\\.example"))) << host;
  }
  for (const std::string& agent : server.UserAgents()) {
    // rfind with position 0 can match only at the start. Any other agent gives npos, which fails
    // the comparison with 0.
    EXPECT_EQ(agent.rfind("velkor-render/", 0), 0u) << agent;
  }
  // Off a terminal only the plain progress lines.
  for (const std::string& line : {synthetic.err, http.err}) {
    // Each string is a run's whole error output, not one line. regex_match must consume all of it,
    // so a single warning between the progress lines fails, and so does empty output, because the
    // group has to occur at least once.
    EXPECT_TRUE(std::regex_match(line, std::regex("(tiles [0-9]/9 [^\n]*\n)+"))) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, EachLayer, ::testing::Values("sat", "map", "hybrid"));

// Strips need the tiles along their shared edges too; through the tool's
// one store of decoded tiles each is downloaded once, however many strips
// name it, whether the output takes deflated tiles or GDAL writes its blocks.
struct StripOutput {
  // Extra arguments placed ahead of --out; an empty list leaves the tool's defaults in force.
  std::vector<std::string> options;
  const char* file;
};

class StripOutputs : public ToolTest, public ::testing::WithParamInterface<StripOutput> {};

TEST_P(StripOutputs, DownloadEachTileOnce) {
  host::test::TileServer server;
  // A budget that cuts the image into strips and leaves the store room
  // for every tile.
  // clang-format off
  std::vector<std::string> args = {
      "--layer", "sat", "--bbox", "4.6,52.0,5.1,52.45", "--size", "600x900", "--zoom", "12",
      "--max-memory", "16", "--threads", "3", "--verbose"};
  // clang-format on
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  args.insert(args.end(), {"--out", (dir_ / GetParam().file).string()});
  // The list is already a complete command line, so it goes to Http directly and not through Args,
  // which the other server tests use.
  const host::test::ToolRun run = host::test::RunTool(Http(server, args));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Proves that the budget really cut the image. A render in one piece could also fetch each tile
  // once and would say nothing about strips sharing tiles.
  ASSERT_NE(run.out.find("strips of"), std::string::npos) << run.out;
  const std::vector<std::string> urls = server.Urls();
  ASSERT_FALSE(urls.empty());
  for (const std::string& url : urls) EXPECT_EQ(server.RequestCount(url), 1) << url;
  // --verbose names each tile once too.
  std::istringstream err(run.err);
  std::size_t fetched = 0;
  // The comparison adds 1 for a line that starts with "fetched " and 0 for any other line.
  for (std::string line; std::getline(err, line);) fetched += line.rfind("fetched ", 0) == 0;
  EXPECT_EQ(fetched, urls.size());
}

// No name generator is given, so the cases are numbered 0 to 2 in this order; inserting one in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(RenderTool, StripOutputs,
                         ::testing::Values(StripOutput{{}, "tiles.tif"},
                                           StripOutput{{"--co", "PREDICTOR=2"}, "blocks.tif"},
                                           StripOutput{{}, "staged.png"}));

TEST_F(RenderTool, RetriesAFirstAttempt503AfterItsRetryAfter) {
  host::test::TileServer server;
  // The limit of 1 applies to each tile, not to the whole run: nine tiles fail once and succeed
  // once, which makes the 18 requests expected below.
  server.Inject(host::test::Fault::Busy, {}, 1);
  const host::test::ToolRun run = host::test::RunTool(Args("map", "out.png", Http(server)));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(server.RequestCount(), 18);  // every tile twice
  // The server asked for a second; the tool's own first back-off is half that.
  EXPECT_GE(run.seconds, 1.0);
  // A retried render must not differ from an undisturbed one, so the retries have to leave no
  // trace in the image.
  const host::test::ToolRun synthetic = host::test::RunTool(Args("map", "synthetic.png"));
  EXPECT_EQ(ReadAll(dir_ / "out.png"), ReadAll(dir_ / "synthetic.png"));
}

TEST_F(RenderTool, RetriesATimedOutTransfer) {
  host::test::TileServer server;
  // Only the first attempt is slow. It outlasts the 0.3 s timeout, and the one retry allowed then
  // succeeds: 1 tile x 2 attempts = 2 requests.
  server.Inject(host::test::Fault::Slow, {}, 1);
  // One tile, so that no request waits for a server thread.
  const std::string oneTile = "5.530,52.370,5.531,52.3705";
  const host::test::ToolRun run = host::test::RunTool(
      Args("sat", "out.png", Http(server, {"--timeout", "0.3", "--retries", "1"}), oneTile));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(server.RequestCount(), 2);
  // The reference must cover the same small rectangle, or the images would differ for reasons
  // unrelated to the retry.
  const host::test::ToolRun synthetic =
      host::test::RunTool(Args("sat", "synthetic.png", {}, oneTile));
  EXPECT_EQ(ReadAll(dir_ / "out.png"), ReadAll(dir_ / "synthetic.png"));
}

struct ServerFault {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char* why;
  host::test::Fault fault;
  std::vector<std::string> options;
  // A regular expression, not plain text: parentheses, dots and question marks meant literally
  // need escaping.
  const char* message;
};

class FailingServer : public RenderTool, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(FailingServer, FailsWithTheUrlAndTheCause) {
  host::test::TileServer server;
  // Without a limit the fault outlasts the retries, so even the row that allows a retry ends in
  // failure.
  server.Inject(GetParam().fault);
  std::vector<std::string> options = GetParam().options;
  options.push_back("-q");  // the error line alone
  const host::test::ToolRun run =
      host::test::RunTool(Args("sat", "out.png", Http(server, options)));
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(std::regex_search(run.err, std::regex(GetParam().message))) << run.err;
  // The first newline is also the last character, so the output is exactly one line. Empty output
  // would pass this check too, since both sides become npos; the message check above excludes it.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
}

// --retries counts the attempts after the first, so --retries 1 ends in "after 2 attempts". Rows
// with --retries 0 fail on the first answer, and their messages name no attempts.
const ServerFault kServerFaults[] = {
    {"not_an_image",
     host::test::Fault::Html,
     {"--retries", "0"},
     "^velkor-render: 9 of 9 tiles failed, the first http://tile[1-4]\\S+: no tile: not a JPEG or "
     "PNG image \\(45 bytes\\); --allow-missing renders without them\n$"},
    {"wrong_size",
     host::test::Fault::WrongSize,
     {"--retries", "0"},
     "^velkor-render: 9 of 9 tiles failed, the first http://tile[1-4]\\S+: no tile: 128 x 128 "
     "pixels, not 256 x 256; --allow-missing"},
    {"busy_to_the_end",
     host::test::Fault::Busy,
     {"--retries", "1"},
     "^velkor-render: 9 of 9 tiles failed, the first http://tile[1-4]\\.velkor\\.example/"
     "\\?x1=[-0-9]+&y1=[0-9]+&z=2048&s=1&l=1: HTTP 503 \\(after 2 attempts\\); --allow-missing"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FailingServer, ::testing::ValuesIn(kServerFaults),
                         [](const auto& info) { return std::string(info.param.why); });

TEST_F(RenderTool, CacheThenOfflineRendersWithoutTheServer) {
  const std::string cache = (dir_ / "cache").string();
  {
    // The inner scope destroys the server before the offline runs, so those cannot be served by
    // it.
    host::test::TileServer server;
    const host::test::ToolRun first =
        host::test::RunTool(Args("hybrid", "online.png", Http(server, {"--cache", cache})));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(server.RequestCount(), 9);
  }
  // One file for each of the nine tiles. Anything else left in the folder, such as a partial file,
  // breaks both the name pattern and the count.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    ++files;
    EXPECT_TRUE(
        std::regex_match(entry.path().filename().string(), std::regex("[0-9a-f]{16}\\.tile")))
        << entry.path();
  }
  EXPECT_EQ(files, 9u);

  // Names no server address; the cache folder is all that this run shares with the first.
  const host::test::ToolRun offline = host::test::RunTool(
      Args("hybrid", "offline.png", {"--source", "http", "--cache", cache, "--offline"}));
  ASSERT_EQ(offline.exitCode, 0) << offline.err;
  EXPECT_EQ(ReadAll(dir_ / "offline.png"), ReadAll(dir_ / "online.png"));

  // Another layer's tiles were never fetched.
  const host::test::ToolRun missing = host::test::RunTool(
      Args("sat", "missing.png", {"--source", "http", "--cache", cache, "--offline"}));
  // The same rectangle in another layer must miss the cache. A hit here would mean that the
  // layers' entries are confused. The status is the same 5 as for tiles that a server fails to
  // deliver.
  EXPECT_EQ(missing.exitCode, 5);
  // Checked in two pieces because the tile's full URL stands between them.
  EXPECT_NE(missing.err.find("9 of 9 tiles failed, the first http://tile"), std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find(": not in the cache, and the source is offline"), std::string::npos) << missing.err;
}

TEST_F(RenderTool, UnwritableOutputIsAnOutputFailure) {
  // The parent folder is never created, so the output cannot be opened.
  const std::string out = (dir_ / "no-such-folder" / "x.png").string();
  const host::test::ToolRun run =
      host::test::RunTool({"--layer", "map", "--bbox", kBbox, "--size", "8x8", "--out", out});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_NE(run.err.find("cannot write " + out), std::string::npos) << run.err;
}

// What the plug-in refuses or finds empty, each with its message and status.
struct Refusal {
  const char* why;
  // The whole command line except --out, which the test appends.
  std::vector<std::string> args;
  // In the table below, 3 is a plug-in that cannot be loaded, 4 a request that is refused and 6 a
  // result without imagery.
  int exitCode;
  // Searched for as plain text, unlike the patterns in ServerFault, so nothing is escaped.
  const char* message;
};

class PluginRefusal : public RenderTool, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PluginRefusal, SaysWhy) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--out", (dir_ / "out.png").string()});
  const host::test::ToolRun run = host::test::RunTool(args);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // Holds for status 6 as well: a result without imagery is not written unless --allow-empty is
  // given.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
}

// The numbers in the messages follow from the arguments. Latitude 40.05 is the middle of 40 and
// 40.1, and 9 tiles against a cap of 4 yield the advice of --max-tiles 9 or a coarser zoom. The
// newline that ends the "(1 tile)" message pins the singular and shows that nothing follows on
// that line.
const Refusal kRefusals[] = {
    {"america",
     {"--layer", "sat", "--bbox", "-100,40,-99.9,40.1", "--size", "8x8"},
     4,
     "outside the provider's coverage at its north-west (-100, 40.1), north-east (-99.9, 40.1), "
     "south-east (-99.9, 40) and south-west (-100, 40) corners; near it the coverage spans "
     "longitudes -10.69 to 30.61 at latitude 40.05, and latitudes "},
    {"south_of_coverage",
     {"--layer", "map", "--bbox", "15,30,15.1,30.1", "--size", "8x8"},
     4,
     "outside the provider's coverage at its north-west (15, 30.1), north-east (15.1, 30.1), "
     "south-east (15.1, 30) and south-west (15, 30) corners; near it the coverage spans "
     "longitudes "},
    // Only the corners that lie outside are named.
    {"north_edge",
     {"--layer", "map", "--bbox", "14,74,16,75", "--size", "8x8", "--zoom", "10"},
     4,
     "outside the provider's coverage at its north-west (14, 75) and north-east (16, 75) "
     "corners"},
    {"zoom_20",
     {"--layer", "sat", "--bbox", kBbox, "--size", "8x8", "--zoom", "20"},
     4,
     "zoom 20 is above 19"},
    {"too_many_tiles",
     {"--layer", "sat", "--bbox", kBbox, "--size", "8x8", "--zoom", "14", "--max-tiles", "4"},
     4,
     "too many tiles: the request needs 9 tiles at zoom 14, more than 4 (--max-tiles); "
     "--max-tiles 9 would do, or --zoom 13 (2 tiles)"},
    {"one_tile_at_a_coarser_zoom",
     {"--layer", "sat", "--bbox", "14.40,50.05,14.45,50.08", "--size", "8x8", "--zoom", "13",
      "--max-tiles", "1"},
     4,
     "the request needs 2 tiles at zoom 13, more than 1 (--max-tiles); --max-tiles 2 would do, "
     "or --zoom 12 (1 tile)\n"},
    {"more_than_the_plugin_names",
     {"--layer", "sat", "--bbox", "5,50,10,54", "--size", "8x8", "--zoom", "19"},
     4,
     "too many tiles: the request needs more tiles at zoom 19 than the plug-in names in one "
     "request; --zoom 12 (1833 tiles) would do"},
    {"placeholders_only",
     {"--layer", "map", "--bbox", "5.0,52.05,5.02,52.06", "--size", "8x8", "--zoom", "14"},
     6,
     "no imagery: every tile is one of the provider's placeholder files"},
    {"blank_aerial",
     {"--layer", "sat", "--bbox", "9.1,54.15,9.1002,54.1501", "--size", "2x2", "--zoom", "12"},
     6,
     "empty aerial result"},
    {"missing_plugin",
     {"--layer", "sat", "--bbox", kBbox, "--size", "8x8", "--plugin", "/nonexistent/libX.so"},
     3,
     "cannot load the plug-in /nonexistent/libX.so"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PluginRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.why); });

// --allow-empty writes what the plug-in made of a request without imagery:
// a blank aerial result as it came, placeholders white and clear.
TEST_F(RenderTool, AllowEmptyWritesWhatThePluginMade) {
  // The same request as the blank_aerial row, which ends with status 6; --allow-empty alone turns
  // it into a success.
  const host::test::ToolRun blank = host::test::RunTool(
      {"--layer", "sat", "--bbox", "9.1,54.15,9.1002,54.1501", "--size", "2x2", "--zoom", "12",
       "--allow-empty", "--out", (dir_ / "blank.png").string()});
  ASSERT_EQ(blank.exitCode, 0) << blank.err;
  const host::DecodedImage image = ReadPng(dir_ / "blank.png");
  // 2 x 2 pixels of 3 bytes make 12. This has to stop the test on a mismatch, because the loop
  // reads i + 1 and i + 2 without checking the size.
  ASSERT_EQ(image.pixels.size(), 12u);
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    EXPECT_EQ(image.pixels[i], 0x32);
    EXPECT_EQ(image.pixels[i + 1], 0);
    EXPECT_EQ(image.pixels[i + 2], 0);
  }
}

}  // namespace
}  // namespace velkor::render::test
