// velkor-serve as a process: the cache headers and the conditional GET,
// /health and /metrics, one table of the odd requests they may get, and
// two instances that share one disk cache.
#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "host/sources/tile_cache.h"
#include "server_process.h"
#include "temp_dir.h"
#include "tile_server.h"

namespace velkor::serve::test {
namespace {

using host::test::Fault;
using host::test::TempDir;
using host::test::TileServer;

// The map that most tests here ask for. The image, its tag and the tiles it needs must come out
// the same on each request, since tests compare them across requests and across processes. Some
// tests append parameters to the string, so it has to end in a complete parameter.
constexpr char kMap[] =
    "/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=map&STYLES=&CRS=CRS:84"
    "&BBOX=4.4,51.8,4.44,51.84&WIDTH=128&HEIGHT=96&FORMAT=image/png";
constexpr char kCapabilities[] = "/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0";

// Opens a new client for each call, so no connection is shared between calls and two threads may
// call it at once. The result is false when no HTTP answer came back, so callers assert on it
// before they read the status or a header. An error status such as 400 still counts as an answer.
httplib::Result Get(int port, const std::string& target, const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  return client.Get(target.c_str(), headers);
}

// The tests of this suite share one server process, so its counters carry over from test to test
// and no test may assume they start at zero. The 600 given to --max-age is the number the
// Cache-Control checks below expect. Tests that need other options start their own ServerProcess.
class CacheAndOps : public WithSuiteServer<> {
 protected:
  static void SetUpTestSuite() { Start({"--threads", "2", "--max-age", "600"}); }
  // Gives "" both when the request fails and when the answer has no ETag, so a test that relies on
  // the tag checks first that it isn't empty.
  static std::string TagOf(const std::string& target) {
    const auto res = Get(port(), target);
    return res ? res->get_header_value("ETag") : "";
  }
};

TEST_F(CacheAndOps, MapsArePublicWithAStrongTagOfTheirBytes) {
  const auto first = Get(port(), kMap);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=600");
  const std::string tag = first->get_header_value("ETag");
  // 32 characters and the two quotes around them. The table of odd requests counts on this length
  // when it takes the bare tag with substr(1, 32).
  ASSERT_EQ(tag.size(), 34u) << tag;
  EXPECT_EQ(tag.front(), '"');  // strong: no W/
  EXPECT_EQ(TagOf(kMap), tag);
  EXPECT_NE(TagOf(std::string(kMap) + "&TRANSPARENT=TRUE"), tag);
  EXPECT_NE(TagOf(std::string(kMap) + "&BGCOLOR=0x00FF00&LAYERS=sat"), tag);
}

TEST_F(CacheAndOps, CapabilitiesHaveTheirOwnTagThatAnotherInstanceSharesUnlessItsOptionsDiffer) {
  const std::string tag = TagOf(kCapabilities);
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(TagOf(kCapabilities), tag);
  EXPECT_NE(TagOf("/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1"), tag);

  // The links name the host the client used: another Host, another tag.
  const auto viaName = Get(port(), kCapabilities, {{"Host", "maps.example:8080"}});
  ASSERT_TRUE(viaName);
  EXPECT_NE(viaName->get_header_value("ETag"), tag);

  // Differs from the suite's server in --threads, 1 against 2, so an equal tag also shows that the
  // thread count doesn't enter it. The other instance below differs from this one only in
  // --max-size.
  ServerProcess same({"--threads", "1", "--max-age", "600"});
  ServerProcess other({"--threads", "1", "--max-age", "600", "--max-size", "2048"});
  ASSERT_TRUE(same.started() && other.started());
  // The links name the port, so both are asked under one Host.
  const httplib::Headers host = {{"Host", "maps.example:8080"}};
  const auto a = Get(same.port(), kCapabilities, host);
  const auto b = Get(other.port(), kCapabilities, host);
  ASSERT_TRUE(a && b);
  // Compared with viaName rather than tag, because tag was made under a Host that holds the suite
  // server's own port.
  EXPECT_EQ(a->get_header_value("ETag"), viaName->get_header_value("ETag"));
  EXPECT_NE(b->get_header_value("ETag"), viaName->get_header_value("ETag"));
}

TEST_F(CacheAndOps, MaxAgeZeroSendsNoStore) {
  ServerProcess uncached({"--threads", "1", "--max-age", "0"});
  ASSERT_TRUE(uncached.started()) << uncached.Log();
  for (const char* target : {kMap, kCapabilities}) {
    const auto res = Get(uncached.port(), target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << target;
  }
}

// What each odd request gets; never a crash, and the server answers on.
struct OddRequest {
  const char* name;
  std::string request;  // the whole request as sent
  int status;
  const char* cacheControl;  // "" for none
  bool body;                 // a body comes back
};

// Builds the whole request head. Each line in headers must bring its own CRLF, because the blank
// line that ends the head is added right after them; a body can then be appended to the result.
// Connection: close asks the server to end the connection after this one answer.
std::string GetWith(const std::string& target, const std::string& headers) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
         "\r\n";
}

TEST_F(CacheAndOps, OddRequestsGetAnAnswerByTheRules) {
  // The map's tag is used below under other Host values too, as its image doesn't depend on the
  // Host. The capabilities' tag does, so it is fetched under exactly the Host that GetWith sends.
  const std::string tag = TagOf(kMap);
  // The capabilities under the Host that the requests below send.
  const auto caps = Get(port(), kCapabilities, {{"Host", "127.0.0.1"}});
  ASSERT_TRUE(caps);
  const std::string capsTag = caps->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  std::string manyOthers;
  // Each entry ends in a comma and a space, so the list is only complete once one more tag follows
  // it. The 600 entries come to 4690 bytes, a long field line in which the match stands last.
  for (int i = 0; i < 600; ++i) manyOthers += "\"t" + std::to_string(i) + "\", ";
  const std::string big(100 * 1024, 'x');
  // The first seven rows match and get 304 without a body. The next six hold no matching tag or a
  // malformed list, which must count as no match and bring the full 200 answer. The rest show that
  // a star never turns an error into a 304, and how queries, bodies and a wrong method are
  // answered.
  const std::vector<OddRequest> cases = {
      {"matching tag", GetWith(kMap, "If-None-Match: " + tag + "\r\n"), 304, "public, max-age=600",
       false},
      {"weak form of the tag", GetWith(kMap, "If-None-Match: W/" + tag + "\r\n"), 304,
       "public, max-age=600", false},
      {"star", GetWith(kMap, "If-None-Match: *\r\n"), 304, "public, max-age=600", false},
      {"tag last of many", GetWith(kMap, "If-None-Match: " + manyOthers + tag + "\r\n"), 304,
       "public, max-age=600", false},
      {"tag in a second field line",
       GetWith(kMap, "If-None-Match: \"x\"\r\nIf-None-Match: " + tag + "\r\n"), 304,
       "public, max-age=600", false},
      {"HEAD with the tag",
       "HEAD " + std::string(kMap) + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" +
           "If-None-Match: " + tag + "\r\n\r\n",
       304, "public, max-age=600", false},
      {"capabilities' tag", GetWith(kCapabilities, "If-None-Match: " + capsTag + "\r\n"), 304,
       "public, max-age=600", false},
      {"many other tags", GetWith(kMap, "If-None-Match: " + manyOthers + "\"last\"\r\n"), 200,
       "public, max-age=600", true},
      {"tag without quotes", GetWith(kMap, "If-None-Match: " + tag.substr(1, 32) + "\r\n"), 200,
       "public, max-age=600", true},
      {"tag then junk", GetWith(kMap, "If-None-Match: " + tag + " junk\r\n"), 200,
       "public, max-age=600", true},
      {"open quote", GetWith(kMap, "If-None-Match: \"" + tag.substr(1, 32) + "\r\n"), 200,
       "public, max-age=600", true},
      {"star in a list", GetWith(kMap, "If-None-Match: *, " + tag + "\r\n"), 200,
       "public, max-age=600", true},
      {"empty field", GetWith(kMap, "If-None-Match:\r\n"), 200, "public, max-age=600", true},
      {"exception with star",
       GetWith("/wms?SERVICE=WMS&REQUEST=GetMap&LAYERS=nope", "If-None-Match: *\r\n"), 400,
       "no-store", true},
      {"not found", GetWith("/nothing", "If-None-Match: *\r\n"), 404, "no-store", true},
      {"health with a query", GetWith("/health?verbose=1&x=%00", ""), 200, "no-store", true},
      {"metrics with a query", GetWith("/metrics?name[]=velkor_requests_total", ""), 200,
       "no-store", true},
      {"GET with a small body", GetWith(kMap, "Content-Length: 11\r\n") + "hello world", 200,
       "public, max-age=600", true},
      // A GET has nothing to say in a body; past 64 KB it is refused.
      {"GET with a large body",
       GetWith(kMap, "Content-Length: " + std::to_string(big.size()) + "\r\n") + big, 413,
       "no-store", true},
      {"POST to health",
       "POST /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 405,
       "no-store", true},
  };
  for (const OddRequest& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(port(), c.request);
    // Must stay an ASSERT: on an answer shorter than nine characters the substr(9, 3) below would
    // throw. In "HTTP/1.1 304 ..." the status takes positions 9 to 11.
    ASSERT_EQ(answer.compare(0, 9, "HTTP/1.1 "), 0) << answer.substr(0, 200);
    EXPECT_EQ(std::stoi(answer.substr(9, 3)), c.status) << answer.substr(0, 300);
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // Leaves out the CRLF that ends the last header line, which is why the search for
    // Cache-Control adds one back; otherwise that header would be missed when it comes last.
    const std::string head = answer.substr(0, end);
    const std::string cc = "\r\nCache-Control: " + std::string(c.cacheControl) + "\r\n";
    if (*c.cacheControl != 0) {
      EXPECT_NE((head + "\r\n").find(cc), std::string::npos) << head;
    }
    // The body starts at end + 4, past the blank line, so an answer of exactly that size has none.
    EXPECT_EQ(answer.size() > end + 4, c.body) << head;
    if (c.status == 304) {
      EXPECT_NE(head.find("\r\nETag: \""), std::string::npos) << head;
    }
  }
  // A request on a new connection after the whole table shows that none of the rows brought the
  // process down.
  const auto still = Get(port(), "/health");
  ASSERT_TRUE(still) << server_->Log();
  EXPECT_EQ(still->status, 200);
  EXPECT_EQ(still->body, "ok\n");
}

// A body is read past, never taken for the next request on the connection:
// behind nginx, whose connections to an instance serve many clients in
// turn, that would hand one client the answer to another's smuggled request.
TEST_F(CacheAndOps, ABodyThatHoldsARequestIsNotAnsweredAsOne) {
  // Content-Length covers exactly this text, so the second /health begins right where the body
  // ends. The first request leaves out Connection: close, as the connection must stay open for the
  // second. If the body were run as a request, the metrics text would turn up in the answer.
  const std::string inner = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string answer = Exchange(
      port(), "GET /health HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(inner.size()) +
                  "\r\n\r\n" + inner +
                  "GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << answer;
  EXPECT_NE(answer.find("\r\n\r\nok\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("velkor_requests_total"), std::string::npos) << answer;
}

TEST_F(CacheAndOps, MetricsCountWhatWasAnswered) {
  // Earlier tests have already moved these counters, so the test compares the values before and
  // after its own two requests.
  const auto before = Get(port(), "/metrics");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  Get(port(), kMap);
  Get(port(), "/wms?SERVICE=WMS&REQUEST=GetMap&LAYERS=nope");
  const auto after = Get(port(), "/metrics");
  ASSERT_TRUE(after);
  // Reads one series from the metrics text. The newline before and the space after make it match a
  // whole series name at the start of a line; the + 2 skips those two characters, so in "\nx 7"
  // the number is read from the 7. A series that isn't listed yet counts as 0, which lets the + 1
  // checks hold for a first request too.
  auto count = [](const std::string& text, const std::string& series) -> long {
    const std::size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? 0 : std::stol(text.substr(at + series.size() + 2));
  };
  const std::string ok = "velkor_requests_total{operation=\"GetMap\",status=\"200\"}";
  const std::string bad = "velkor_requests_total{operation=\"GetMap\",status=\"400\"}";
  const std::string hist = "velkor_getmap_duration_seconds_count";
  EXPECT_EQ(count(after->body, ok), count(before->body, ok) + 1);
  EXPECT_EQ(count(after->body, bad), count(before->body, bad) + 1);
  // Two more, because the refused GetMap is timed as well as the one that succeeded.
  EXPECT_EQ(count(after->body, hist), count(before->body, hist) + 2);
  EXPECT_GE(count(after->body, "velkor_plugin_results_total{call=\"EventCallback\",code=\"0\"}"),
            1);
  EXPECT_GT(count(after->body, "velkor_tile_memory_bytes"), 0);
}

// Two instances with one --cache fetch the same tiles at the same moment
// (the tile server holds every answer a second, so both downloads overlap):
// both answer the same image, the folder ends with one whole entry per
// tile and no temporary file, and a third instance renders the same image
// from the folder alone.
TEST(SharedDiskCache, TwoInstancesFetchingTheSameTilesAtOnceLeaveOneGoodFileEach) {
  TileServer tiles;
  // Set before either server starts, so that the first download is already held back.
  tiles.Inject(Fault::Slow);
  TempDir cache;
  const std::vector<std::string> args = {"--source",      "http",    "--connect-to",
                                         tiles.Address(), "--cache", cache.path().string(),
                                         "--threads",     "2"};
  // Declared after tiles and cache, so both servers are destroyed before the folder and the tile
  // server they use.
  ServerProcess a(args), b(args);
  ASSERT_TRUE(a.started() && b.started()) << a.Log() << b.Log();
  // launch::async forces a thread for each request. With the default policy a call may wait until
  // get(), the requests could run one after the other, and the second instance might find its
  // tiles on disk.
  auto fa = std::async(std::launch::async, [&] { return Get(a.port(), kMap); });
  auto fb = std::async(std::launch::async, [&] { return Get(b.port(), kMap); });
  const auto ra = fa.get();
  const auto rb = fb.get();
  ASSERT_TRUE(ra && rb);
  ASSERT_EQ(ra->status, 200) << ra->body;
  ASSERT_EQ(rb->status, 200) << rb->body;
  EXPECT_EQ(ra->body, rb->body);

  const std::vector<std::string> urls = tiles.Urls();
  ASSERT_FALSE(urls.empty());
  // Each tile was asked for by both: the downloads did overlap.
  for (const std::string& url : urls) EXPECT_EQ(tiles.RequestCount(url), 2) << url;
  const host::TileCache folder(cache.path());
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache.path())) {
    EXPECT_EQ(entry.path().extension(), ".tile") << entry.path();
    ++files;
  }
  // Each URL was requested twice but may leave only one file, so this count fails on a duplicate
  // entry as well as on a missing one.
  EXPECT_EQ(files, urls.size());
  for (const std::string& url : urls) {
    host::Bytes body;
    EXPECT_TRUE(folder.Load(url, body)) << url;
  }

  // The same source and folder as before, with only --offline added, so the tiles can come from
  // nowhere but the files that the first two instances left.
  std::vector<std::string> offline = args;
  offline.push_back("--offline");
  ServerProcess c(offline);
  ASSERT_TRUE(c.started()) << c.Log();
  const auto rc = Get(c.port(), kMap);
  ASSERT_TRUE(rc);
  ASSERT_EQ(rc->status, 200) << rc->body;
  EXPECT_EQ(rc->body, ra->body);
  const auto metrics = Get(c.port(), "/metrics");
  ASSERT_TRUE(metrics);
  // This process has answered a single map, so its disk count equals the number of tiles in it.
  // The newline after the number keeps a count such as 4 from matching 40.
  EXPECT_NE(metrics->body.find("\nvelkor_tiles_total{source=\"disk\"} " +
                               std::to_string(urls.size()) + "\n"),
            std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("\nvelkor_tiles_total{source=\"network\"} 0\n"), std::string::npos);
}

}  // namespace
}  // namespace velkor::serve::test
