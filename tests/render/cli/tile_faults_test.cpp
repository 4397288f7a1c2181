// What velkor-render makes of the faults of real tile servers, one tile of
// the request at a time: tiles that do not exist are missing and the run
// goes on; other failures are retried and, if they last, end the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host_common/tile_query.h"
#include "tile_server.h"
#include "tool_fixture.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

std::string RegexEscape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The tile in the middle of the 3 x 3 request, whose whole area is in view.
std::string MiddleTile(const std::vector<std::string>& urls) {
  std::vector<std::int64_t> xs, ys;
  for (const std::string& url : urls) {
    xs.push_back(host::ParseTileQuery(url)->x1);
    ys.push_back(host::ParseTileQuery(url)->y1);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  for (const std::string& url : urls) {
    const host::TileQuery q = *host::ParseTileQuery(url);
    if (q.x1 == xs[xs.size() / 2] && q.y1 == ys[ys.size() / 2]) return url;
  }
  return {};
}

// out is ref with one tile's area white: no byte darker than ref's, some
// pixels pure white that were not, and those within the tile's ninth of the
// image (blended toward white at its edges, as the plug-in blends any tile).
::testing::AssertionResult WhiteOverOneTile(const host::DecodedImage& ref,
                                            const host::DecodedImage& out) {
  if (out.width != ref.width || out.height != ref.height || out.pixels.size() != ref.pixels.size())
    return ::testing::AssertionFailure() << "the images differ in size";
  std::size_t changed = 0, turnedWhite = 0;
  for (std::size_t i = 0; i < ref.pixels.size(); i += 3) {
    bool differs = false, white = true;
    for (int c = 0; c < 3; ++c) {
      if (out.pixels[i + c] < ref.pixels[i + c]) {
        return ::testing::AssertionFailure() << "byte " << i + c << " came out darker";
      }
      differs |= out.pixels[i + c] != ref.pixels[i + c];
      white &= out.pixels[i + c] == 255;
    }
    changed += differs;
    turnedWhite += differs && white;
  }
  const std::size_t pixels = ref.pixels.size() / 3;
  if (turnedWhite < pixels / 50 || changed > pixels / 3) {
    return ::testing::AssertionFailure()
           << changed << " pixels changed, " << turnedWhite << " to white, of " << pixels;
  }
  return ::testing::AssertionSuccess();
}

// out is ref with one tile's area in colour: at least a fiftieth of the
// pixels turned exactly that colour, and no more than the tile's ninth of the
// image changed.
::testing::AssertionResult ColourOverOneTile(const host::DecodedImage& ref,
                                             const host::DecodedImage& out, int colour) {
  if (out.width != ref.width || out.height != ref.height || out.pixels.size() != ref.pixels.size())
    return ::testing::AssertionFailure() << "the images differ in size";
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(colour >> 16),
                               static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour)};
  std::size_t changed = 0, turned = 0;
  for (std::size_t i = 0; i < ref.pixels.size(); i += 3) {
    const bool differs = !std::equal(&out.pixels[i], &out.pixels[i] + 3, &ref.pixels[i]);
    changed += differs;
    turned += differs && std::equal(rgb, rgb + 3, &out.pixels[i]);
  }
  const std::size_t pixels = ref.pixels.size() / 3;
  if (turned < pixels / 50 || changed > pixels / 3) {
    return ::testing::AssertionFailure() << changed << " pixels changed, " << turned << " to "
                                         << std::hex << colour << ", of " << std::dec << pixels;
  }
  return ::testing::AssertionSuccess();
}

struct FaultCase {
  const char* name;
  host::test::Fault fault;
  int times;  // answers the fault lasts; -1: all
  std::vector<std::string> options;
  int exitCode;
  // stderr as a regex, with {url} for the faulty tile's URL; "" for none.
  const char* message;
  // Requests for the faulty tile. A reset one may be more: libcurl sends a
  // request again at once when a connection it reused turns out closed.
  int requests;
  bool white;  // the tile comes out white; else the image is the clean one
  // Redirects in turn from the faulty tile's URL, before any fault: {url}
  // is that URL, {N} the same on host movedN, anything else a Location as
  // it stands. Their statuses go 301, 302, 307, 308 and round again.
  std::vector<std::string> redirects = {};
  int colour = -1;  // 0xRRGGBB: the tile comes out in this colour instead
};

constexpr const char* kMissing404 = "^velkor-render: 1 of 9 tiles is missing \\(HTTP 404: 1\\)\n$";
constexpr const char* kFailedAfter2 =
    "^velkor-render: 1 of 9 tiles failed, the first {url}: {cause} \\(after 2 attempts\\); "
    "--allow-missing renders without them\n$";

const FaultCase kFaultCases[] = {
    // The server says the tile does not exist: missing at once, no retry.
    {"not_found", host::test::Fault::NotFound, -1, {}, 0, kMissing404, 1, true},
    {"gone",
     host::test::Fault::Gone,
     -1,
     {},
     0,
     "^velkor-render: 1 of 9 tiles is missing \\(HTTP 410: 1\\)\n$",
     1,
     true},
    {"no_content",
     host::test::Fault::NoContent,
     -1,
     {},
     0,
     "^velkor-render: 1 of 9 tiles is missing \\(HTTP 204: 1\\)\n$",
     1,
     true},
    // Failures that last past their retries end the run.
    {"server_error", host::test::Fault::ServerError, -1, {}, 5, "HTTP 500", 2, false},
    {"busy", host::test::Fault::Busy, -1, {}, 5, "HTTP 503", 2, false},
    {"too_many_requests", host::test::Fault::TooManyRequests, -1, {}, 5, "HTTP 429", 2, false},
    {"reset",
     host::test::Fault::Reset,
     -1,
     {},
     5,
     "Recv failure: Connection reset by peer",
     2,
     false},
    {"cut_short",
     host::test::Fault::CutShort,
     -1,
     {},
     5,
     "transfer closed with [0-9]+ bytes remaining to read",
     2,
     false},
    // A second's patience: the other tiles come in far sooner even on a
    // loaded machine, and the slow one takes two.
    {"slow",
     host::test::Fault::Slow,
     -1,
     {"--timeout", "1"},
     5,
     "Operation timed out after [0-9]+ milliseconds with 0 bytes received",
     2,
     false},
    {"html",
     host::test::Fault::Html,
     -1,
     {},
     5,
     "no tile: not a JPEG or PNG image \\(45 bytes\\)",
     2,
     false},
    {"empty",
     host::test::Fault::Empty,
     -1,
     {},
     5,
     "no tile: not a JPEG or PNG image \\(0 bytes\\)",
     2,
     false},
    {"wrong_size",
     host::test::Fault::WrongSize,
     -1,
     {},
     5,
     "no tile: 128 x 128 pixels, not 256 x 256",
     2,
     false},
    // The same faults once: the retry brings the tile, and nothing shows.
    {"server_error_once", host::test::Fault::ServerError, 1, {}, 0, "", 2, false},
    {"reset_once", host::test::Fault::Reset, 1, {}, 0, "", 2, false},
    {"cut_short_once", host::test::Fault::CutShort, 1, {}, 0, "", 2, false},
    {"slow_once", host::test::Fault::Slow, 1, {"--timeout", "1"}, 0, "", 2, false},
    {"html_once", host::test::Fault::Html, 1, {}, 0, "", 2, false},
    // --allow-missing makes lasting failures missing, and says so.
    {"allowed_server_error",
     host::test::Fault::ServerError,
     -1,
     {"--allow-missing"},
     0,
     "^velkor-render: 1 of 9 tiles is missing \\(1 failed, missing by --allow-missing, the first "
     "{url}: HTTP 500 \\(after 2 attempts\\)\\)\n$",
     2,
     true},
    {"allowed_reset",
     host::test::Fault::Reset,
     -1,
     {"--allow-missing"},
     0,
     "^velkor-render: 1 of 9 tiles is missing \\(1 failed, missing by --allow-missing, the first "
     "{url}: Recv failure",
     2,
     true},
    // PNG tiles as providers send them: no data where they are transparent,
    // over white where they are partly so, 16 bits scaled to 8 without a
    // change of gamma. None is a fault to report.
    {"clear_png", host::test::Fault::ClearPng, -1, {}, 0, "", 1, true},
    // 64,0,192 at alpha 128 over white: (c * 128 + 255 * 127) / 255, rounded.
    {"translucent_png", host::test::Fault::TranslucentPng, -1, {}, 0, "", 1, false, {}, 0x9F7FDF},
    {"deep_png", host::test::Fault::DeepPng, -1, {}, 0, "", 1, false, {}, 0x505AB4},
    // --allow-missing changes nothing for tiles that do not exist.
    {"allowed_not_found",
     host::test::Fault::NotFound,
     -1,
     {"--allow-missing"},
     0,
     kMissing404,
     1,
     true},
    // A provider that moved: its redirects are followed, a few of them.
    {"redirect_once", host::test::Fault::None, -1, {}, 0, "", 1, false, {"{1}"}},
    {"redirect_four_times",
     host::test::Fault::None,
     -1,
     {},
     0,
     "",
     1,
     false,
     {"{1}", "{2}", "{3}", "{4}"}},
    // A redirect to the tile's own URL again after five others is a loop,
    // which fails at once, naming where the last redirect pointed.
    {"redirect_loop",
     host::test::Fault::None,
     -1,
     {},
     5,
     "^velkor-render: 1 of 9 tiles failed, the first {url}: more than 5 redirects, the last to "
     "{url}; --allow-missing renders without them\n$",
     3,
     false,
     {"{1}", "{url}"}},
    // Nothing but http and https, wherever a server points.
    {"redirect_to_a_file",
     host::test::Fault::None,
     -1,
     {},
     5,
     "^velkor-render: 1 of 9 tiles failed, the first {url}: a redirect to file:///etc/passwd, "
     "which is neither http nor https; --allow-missing renders without them\n$",
     1,
     false,
     {"file:///etc/passwd"}},
};

// {url} and {N} of a redirect as FaultCase says.
std::string RedirectTarget(const std::string& hop, const std::string& url) {
  if (hop == "{url}") return url;
  if (hop.size() == 3 && hop[0] == '{' && std::isdigit(static_cast<unsigned char>(hop[1]))) {
    const std::size_t hostStart = url.find("://") + 3;
    const std::size_t hostEnd = url.find('/', hostStart);
    return url.substr(0, hostStart) + "moved" + hop[1] + ".velkor.example" + url.substr(hostEnd);
  }
  return hop;
}

class TileFault : public ToolTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TileFault, EndsAsTheTableSays) {
  const FaultCase& c = GetParam();
  std::vector<std::string> urls;
  {
    host::test::TileServer clean;
    const host::test::ToolRun run = host::test::RunTool(Args("sat", "clean.png", Http(clean)));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    urls = clean.Urls();
  }
  ASSERT_EQ(urls.size(), 9u);
  const std::string url = MiddleTile(urls);
  ASSERT_FALSE(url.empty());

  host::test::TileServer server;
  server.Inject(c.fault, url, c.times);
  std::string from = url;
  for (std::size_t hop = 0; hop < c.redirects.size(); ++hop) {
    static constexpr int kStatuses[] = {301, 302, 307, 308};
    const std::string to = RedirectTarget(c.redirects[hop], url);
    server.Redirect(from, to, kStatuses[hop % 4]);
    from = to;
  }
  // One retry; the message lines alone.
  std::vector<std::string> options = {"--retries", "1", "-q"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const host::test::ToolRun run =
      host::test::RunTool(Args("sat", "out.png", Http(server, options)));

  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  std::string expected = c.message;
  if (c.exitCode != 0 && !expected.empty() && expected[0] != '^') {
    expected = std::regex_replace(std::string(kFailedAfter2), std::regex("\\{cause\\}"),
                                  std::string(c.message));
  }
  expected = std::regex_replace(expected, std::regex("\\{url\\}"), RegexEscape(url));
  if (expected.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_TRUE(std::regex_search(run.err, std::regex(expected))) << run.err << "\n" << expected;
  }
  if (c.fault == host::test::Fault::Reset) {
    EXPECT_GE(server.RequestCount(url), c.requests);
  } else {
    EXPECT_EQ(server.RequestCount(url), c.requests);
  }
  for (const std::string& other : urls) {
    if (other != url) {
      EXPECT_EQ(server.RequestCount(other), 1) << other;
    }
  }

  if (c.exitCode != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
    return;
  }
  const host::DecodedImage clean = ReadPng(dir_ / "clean.png");
  const host::DecodedImage out = ReadPng(dir_ / "out.png");
  ASSERT_GT(clean.width, 0);
  if (c.white) {
    EXPECT_TRUE(WhiteOverOneTile(clean, out));
  } else if (c.colour >= 0) {
    EXPECT_TRUE(ColourOverOneTile(clean, out, c.colour));
  } else {
    EXPECT_EQ(out.pixels, clean.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TileFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output's alpha over a tile that is transparent where the provider has
// nothing: where all of it is, the output is what a missing tile gives, RGBA
// byte for byte; where half of it is, the output is clear over less of it.
TEST_F(ToolTest, TransparentPngTilesAreNoData) {
  std::vector<std::string> urls;
  {
    host::test::TileServer clean;
    ASSERT_EQ(host::test::RunTool(Args("sat", "clean.png", Http(clean))).exitCode, 0);
    urls = clean.Urls();
  }
  const std::string url = MiddleTile(urls);
  ASSERT_FALSE(url.empty());
  std::map<host::test::Fault, host::DecodedImage> outs;
  for (host::test::Fault fault : {host::test::Fault::NotFound, host::test::Fault::ClearPng,
                                  host::test::Fault::HalfClearPng}) {
    host::test::TileServer server;
    server.Inject(fault, url);
    std::vector<std::string> args = Args("sat", "out.png", Http(server, {"-q"}));
    args.erase(std::find(args.begin(), args.end(), "--no-alpha"));
    const host::test::ToolRun run = host::test::RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    outs[fault] = ReadPng(dir_ / "out.png");
    ASSERT_GT(outs[fault].width, 0);
  }
  const host::DecodedImage& missing = outs[host::test::Fault::NotFound];
  const host::DecodedImage& clear = outs[host::test::Fault::ClearPng];
  const host::DecodedImage& half = outs[host::test::Fault::HalfClearPng];
  ASSERT_FALSE(missing.alpha.empty());
  EXPECT_EQ(clear.pixels, missing.pixels);
  EXPECT_EQ(clear.alpha, missing.alpha);
  const auto zeros = [](const host::Bytes& alpha) {
    return std::count(alpha.begin(), alpha.end(), 0);
  };
  ASSERT_FALSE(half.alpha.empty());
  EXPECT_GT(zeros(half.alpha), 0);
  EXPECT_LT(zeros(half.alpha), zeros(missing.alpha));
}

// Nothing listens: each tile is tried as often as asked, then the run fails
// with the count; a cause names its attempts only when there were several.
struct RefusedCase {
  const char* name;
  const char* retries;
  const char* hostFailures;
  const char* cause;  // a pattern for what follows the first URL
};

const RefusedCase kRefusedCases[] = {
    // Without the breaker, which would refuse the later tiles and the
    // retries once it opened (UnreachableHost has it).
    {"no_retry", "0", "0", "Failed to connect [^(]*; --allow-missing"},
    {"one_retry", "1", "0", "Failed to connect .* \\(after 2 attempts\\); --allow-missing"},
};

class RefusedConnections : public ToolTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedConnections, FailTheRunWithTheCount) {
  std::string address;
  {
    host::test::TileServer server;
    address = server.Address();
  }  // closed again: nothing listens there now
  const RefusedCase& c = GetParam();
  const host::test::ToolRun run =
      host::test::RunTool(Args("sat", "out.png",
                               {"--source", "http", "--connect-to", address, "--retries", c.retries,
                                "--host-failures", c.hostFailures, "-q"}));
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex(std::string("^velkor-render: 9 of 9 tiles failed, the first "
                                      "http://tile[1-4]\\S+: ") +
                          c.cause)))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(Retries, RefusedConnections, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tile host that is down or hung ends the run soon, with its status and
// report as for any failed tiles, and one line that says why: the breaker
// after a run of failed connections or time-outs, else the deadline.
struct UnreachableCase {
  const char* name;
  bool listens;  // accepts connections and never answers; else none listens
  std::vector<std::string> options;
  // Patterns: {host} for the address, {cause} for libcurl's word for the
  // fault, {refused} for a tile the breaker refused.
  const char* line;   // the first line
  const char* first;  // what follows the first URL in the failure line
  int maxRequests;    // -1: any
};

constexpr const char* kBreakerLine =
    "{host}: 5 connections in a row failed or timed out \\(the last: {cause}\\); its remaining "
    "tiles fail at once";
constexpr const char* kRefusedByBreaker =
    "not fetched: {host} is unreachable \\([0-9]+ connections in a row failed or timed out\\)";

const UnreachableCase kUnreachableCases[] = {
    // Four tiles time out at once, four more; then the breaker opens, and
    // neither the ninth tile nor any retry is asked for.
    {"never_answers",
     true,
     {"--timeout", "1", "--retries", "1"},
     kBreakerLine,
     "({refused}|{cause}.*)",
     8},
    {"refused", false, {}, kBreakerLine, "({refused}|{cause}.*)", -1},
    // Without the breaker the deadline ends the transfers in flight, and
    // fails the tiles that wait.
    {"never_answers_until_the_deadline",
     true,
     {"--host-failures", "0", "--deadline", "2"},
     "the download deadline of 2 s passed; the remaining tiles fail at once",
     "(not fetched: )?the download deadline of 2 s passed",
     4},
};

class UnreachableHost : public ToolTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableHost, FailsItsTilesSoonSayingWhy) {
  const UnreachableCase& c = GetParam();
  host::test::TileServer server;
  server.Inject(host::test::Fault::Hang);
  std::string address = server.Address();
  if (!c.listens) server.Stop();  // nothing listens there now
  std::vector<std::string> options = {"-q"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  std::vector<std::string> args = Args("sat", "out.png", Http(server, options));
  // A run that hangs is killed after the limit: well past what any case
  // takes, and far short of the 60 s per attempt a hung host once cost.
  const host::test::ToolRun run = host::test::RunTool(args, 30);

  EXPECT_EQ(run.exitCode, 5) << run.err;
  const std::string cause = c.listens ? "Operation timed out after [0-9]+ milliseconds with 0 "
                                        "bytes received"
                                      : "Failed to connect to [^)]*";
  auto fill = [&](std::string pattern) {
    pattern = std::regex_replace(pattern, std::regex("\\{refused\\}"), kRefusedByBreaker);
    pattern = std::regex_replace(pattern, std::regex("\\{host\\}"), RegexEscape(address));
    return std::regex_replace(pattern, std::regex("\\{cause\\}"), cause);
  };
  const std::string expected = "^velkor-render: " + fill(c.line) +
                               "\n"
                               "velkor-render: 9 of 9 tiles failed, the first http://\\S+: " +
                               fill(c.first) + "; --allow-missing renders without them\n$";
  EXPECT_TRUE(std::regex_search(run.err, std::regex(expected))) << run.err << "\n" << expected;
  if (c.maxRequests >= 0) {
    EXPECT_LE(server.RequestCount(), c.maxRequests);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreachableHost, ::testing::ValuesIn(kUnreachableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every tile missing is still an image (white) with --allow-empty: the tiles
// do not exist, and the run says so.
TEST_F(ToolTest, EveryTileMissingStillRenders) {
  host::test::TileServer server;
  server.Inject(host::test::Fault::NotFound);
  const host::test::ToolRun run =
      host::test::RunTool(Args("map", "out.png", Http(server, {"-q", "--allow-empty"})));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "velkor-render: 9 of 9 tiles are missing (HTTP 404: 9)\n");
  const host::DecodedImage out = ReadPng(dir_ / "out.png");
  ASSERT_GT(out.width, 0);
  EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.end(), [](auto b) { return b == 255; }));
}

// Every tile of the request without imagery, for whatever reason: an output
// with no pixel of imagery is no result (status 6, nothing written) unless
// --allow-empty asks for it, white (clear where the output holds alpha).
struct EveryTileCase {
  const char* name;
  host::test::Fault fault;  // on every tile
  const char* bbox;
  std::vector<std::string> options;
  int exitCode;
  const char* message;  // stderr, a regex
};

// Wholly inside the synthetic source's no-data square: placeholders only.
constexpr const char* kNoDataBbox = "5.00,52.05,5.06,52.09";
constexpr const char* kEmptyHint = "; --allow-empty writes it all the same\n$";

const EveryTileCase kEveryTileCases[] = {
    {"not_found",
     host::test::Fault::NotFound,
     kBbox,
     {},
     6,
     "^velkor-render: no imagery: 9 of 9 tiles are missing \\(HTTP 404: 9\\)"},
    {"not_found_allow_empty",
     host::test::Fault::NotFound,
     kBbox,
     {"--allow-empty"},
     0,
     "^velkor-render: 9 of 9 tiles are missing \\(HTTP 404: 9\\)\n$"},
    {"placeholders",
     host::test::Fault::None,
     kNoDataBbox,
     {},
     6,
     "^velkor-render: no imagery: every tile is one of the provider's placeholder files"},
    {"placeholders_allow_empty", host::test::Fault::None, kNoDataBbox, {"--allow-empty"}, 0, "^$"},
    {"busy_allow_missing",
     host::test::Fault::Busy,
     kBbox,
     {"--allow-missing"},
     6,
     "^velkor-render: no imagery: 9 of 9 tiles are missing \\(9 failed, missing by "
     "--allow-missing, the first http://\\S+: HTTP 503\\)"},
    {"busy_allow_missing_allow_empty",
     host::test::Fault::Busy,
     kBbox,
     {"--allow-missing", "--allow-empty"},
     0,
     "^velkor-render: 9 of 9 tiles are missing \\(9 failed, missing by --allow-missing"},
    {"busy",
     host::test::Fault::Busy,
     kBbox,
     {},
     5,
     "^velkor-render: 9 of 9 tiles failed, the first http://\\S+: HTTP 503; --allow-missing "
     "renders without them\n$"},
};

class EveryTile : public ToolTest, public ::testing::WithParamInterface<EveryTileCase> {};

TEST_P(EveryTile, EndsAsTheTableSays) {
  const EveryTileCase& c = GetParam();
  host::test::TileServer server;
  server.Inject(c.fault);
  std::vector<std::string> options = {"--retries", "0", "-q"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const host::test::ToolRun run =
      host::test::RunTool(Args("map", "out.png", Http(server, options), c.bbox));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  std::string expected = c.message;
  if (c.exitCode == 6) expected += kEmptyHint;
  EXPECT_TRUE(std::regex_search(run.err, std::regex(expected))) << run.err << "\n" << expected;
  if (c.exitCode != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
    return;
  }
  const host::DecodedImage out = ReadPng(dir_ / "out.png");
  ASSERT_GT(out.width, 0);
  EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.end(), [](auto b) { return b == 255; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryTile, ::testing::ValuesIn(kEveryTileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::render::test
