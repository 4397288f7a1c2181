// velkor-serve as a process, over loopback HTTP: what every kind of client
// request gets, the images against velkor-render's, the command line, the
// access log and the stop on SIGTERM.
#include <httplib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>

#include "host/codecs/png_codec.h"
#include "rgba_image.h"
#include "server_process.h"
#include "temp_dir.h"
#include "tile_server.h"

namespace velkor::serve::test {
namespace {

using namespace std::chrono_literals;

using host::test::Fault;
using host::test::TempDir;
using host::test::TileServer;

// Reads the whole file as bytes; binary mode keeps PNG data unaltered. A file that cannot be
// opened gives an empty string rather than an error, so the callers check the tool's exit code
// first.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Changes the first occurrence only, in a copy. If the text does not contain the pattern, find
// returns npos and replace throws std::out_of_range, so a table entry that no longer fits
// GetMapPath's text fails loudly instead of sending the request unedited.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The tests of a suite share one server process through server_, so a test must not stop it or
// assume that the log holds its own lines alone. WmsServerRejects is a suite of its own, for which
// GoogleTest runs the set-up again.
class WmsServer : public WithSuiteServer<> {
 protected:
  // The size limit is tied to the table of requests below: 2048 must be served and 2049 refused.
  static void SetUpTestSuite() { Start({"--threads", "4", "--max-size", "2048"}); }
  // Opens a new connection for each call. The result is false when no HTTP answer came at all, so
  // tests assert it before they look at the status or the body.
  static httplib::Result Get(const std::string& target) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60);
    return client.Get(target.c_str());
  }
};

TEST_F(WmsServer, GetMapEqualsTheToolsImageOfTheSameExtent) {
  // The extent is 0.6 by 0.4 degrees, so both axes come to 0.002 degrees a pixel.
  const int w = 300, h = 200;
  for (const char* layer : {"sat", "map", "hybrid"}) {
    TempDir dir;
    const std::string out = (dir / "tool.png").string();
    const Finished tool =
        host::test::RunTool({"--layer", layer, "--extent", "4.4,51.8,5.0,52.2", "--size",
                             std::to_string(w) + "x" + std::to_string(h), "--out", out, "-q"});
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const Rgba expected = DecodeRgba(ReadFile(out));
    ASSERT_EQ(expected.width, w);

    const auto res = Get(GetMapPath(layer, "4.4,51.8,5.0,52.2", w, h));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    const Rgba got = DecodeRgba(res->body);
    // Both sides are pinned before the loop, which indexes 4 * 300 * 200 = 240000 bytes of these
    // pixels.
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    // The leading size_t makes the whole product unsigned and wide, the same type as the loop's
    // index.
    const std::size_t count = std::size_t{1} * w * h;
    // The flags gather the result of 180000 colour comparisons, so that a wrong image is one
    // failure per layer and not one per byte.
    bool sameRgb = true, toolHasAlpha = false;
    for (std::size_t p = 0; p < count; ++p) {
      // Only the three colour bytes are compared here. This map was asked for without TRANSPARENT,
      // so its alpha may differ from the tool's where there is no data.
      for (int k = 0; k < 3; ++k) sameRgb &= got.pixels[4 * p + k] == expected.pixels[4 * p + k];
      toolHasAlpha |= expected.pixels[4 * p + 3] != 255;
    }
    EXPECT_TRUE(sameRgb) << layer;
    // A tool image that is opaque throughout has no alpha to compare, and the colours are already
    // checked.
    if (!toolHasAlpha) continue;
    // Where the tool writes no data as alpha, a transparent map has the same.
    const auto clear = Get(GetMapPath(layer, "4.4,51.8,5.0,52.2", w, h, "&TRANSPARENT=TRUE"));
    ASSERT_TRUE(clear);
    // All four channels must match this time. Comparing to a bool keeps the pixel vectors out of
    // the failure message.
    EXPECT_TRUE(DecodeRgba(clear->body).pixels == expected.pixels) << layer;
  }
}

TEST_F(WmsServer, AxisOrderOfEachVersionGivesTheSameImage) {
  const auto crs84 = Get(GetMapPath("map", "4.4,51.8,5.0,52.2", 64, 48));
  // WMS 1.3.0 takes EPSG:4326 with latitude first, so the box starts 51.8,4.4. Version 1.1.1 takes
  // the same CRS with longitude first, as CRS:84 does, and calls the parameter SRS.
  const auto epsg130 =
      Get("/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=map&STYLES=&CRS=EPSG:4326"
          "&BBOX=51.8,4.4,52.2,5.0&WIDTH=64&HEIGHT=48&FORMAT=image/png");
  const auto epsg111 =
      Get("/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=map&STYLES=&SRS=EPSG:4326"
          "&BBOX=4.4,51.8,5.0,52.2&WIDTH=64&HEIGHT=48&FORMAT=image/png");
  ASSERT_TRUE(crs84 && epsg130 && epsg111);
  ASSERT_EQ(crs84->status, 200);
  // These are the encoded bytes, which is stricter than comparing pixels: the PNG encoding must be
  // repeatable too. Equality also shows that the other two answers are images, as only the first
  // status is checked.
  EXPECT_EQ(epsg130->body, crs84->body);
  EXPECT_EQ(epsg111->body, crs84->body);
}

TEST_F(WmsServer, OffTheCoverageIsTransparentOrTheBackground) {
  const auto outside = Get(GetMapPath("sat", "100,10,101,11", 32, 16, "&TRANSPARENT=TRUE"));
  ASSERT_TRUE(outside);
  ASSERT_EQ(outside->status, 200);
  const Rgba clear = DecodeRgba(outside->body);
  // Without this check an empty image would pass, because the loop after it would have nothing to
  // look at.
  ASSERT_EQ(clear.width, 32);
  // Starting at byte 3 and stepping by 4 visits just the alpha bytes, 32 * 16 = 512 of them.
  for (std::size_t p = 3; p < clear.pixels.size(); p += 4) ASSERT_EQ(clear.pixels[p], 0);

  // Without TRANSPARENT the same empty area must be painted: red 0, green 255 and alpha 255 in
  // each pixel.
  const auto green = Get(GetMapPath("sat", "100,10,101,11", 8, 8, "&BGCOLOR=0x00FF00"));
  ASSERT_TRUE(green);
  const Rgba filled = DecodeRgba(green->body);
  ASSERT_EQ(filled.width, 8);
  for (std::size_t p = 0; p < filled.pixels.size(); p += 4) {
    ASSERT_EQ(filled.pixels[p], 0);
    ASSERT_EQ(filled.pixels[p + 1], 255);
    ASSERT_EQ(filled.pixels[p + 3], 255);
  }
}

TEST_F(WmsServer, PartlyOutsideShowsThePartInsideAndClearsTheRest) {
  // The south edge of the coverage lies near 36.7 N on the zone's meridian:
  // the bottom rows of this map are off it.
  const auto res = Get(GetMapPath("map", "14.5,36.0,15.5,37.0", 40, 40, "&TRANSPARENT=TRUE"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Rgba image = DecodeRgba(res->body);
  ASSERT_EQ(image.width, 40);
  // Row 0 is the northern edge. For column 20 of row 39 the alpha byte is 4 * (39 * 40 + 20) + 3 =
  // 6323.
  auto alpha = [&](int col, int row) { return image.pixels[4 * (row * 40 + col) + 3]; };
  EXPECT_EQ(alpha(20, 0), 255);  // 36.99 N: inside
  EXPECT_EQ(alpha(20, 39), 0);   // 36.01 N: outside
  // A row is 1 / 40 = 0.025 degrees high, so row 10 is centred at 37.0 - 10.5 * 0.025 = 36.7375 N,
  // just inside the edge. Column 0 tries this at the west side of the map, away from the meridian.
  EXPECT_EQ(alpha(0, 10), 255);
}

TEST_F(WmsServer, TransparentMapHasAlphaZeroOverNoData) {
  // Across the west edge of the synthetic source's no-data square.
  // Fine enough for a zoom whose tiles are smaller than the square.
  const auto res = Get(GetMapPath("map", "4.70,52.00,5.00,52.10", 960, 320, "&TRANSPARENT=TRUE"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const Rgba image = DecodeRgba(res->body);
  ASSERT_EQ(image.width, 960);
  // Both samples lie in row 160, half-way down. Column 0 is the west end, which has data; column
  // 959 is the east end, inside the no-data square.
  EXPECT_EQ(image.pixels[4 * (160 * 960 + 0) + 3], 255);
  EXPECT_EQ(image.pixels[4 * (160 * 960 + 959) + 3], 0);
}

TEST_F(WmsServer, BackgroundColourFillsNoDataInsideTheCoverage) {
  // The synthetic source's no-data square again, opaque, on green; the
  // pixel with data is the map's colour, as without BGCOLOR.
  const std::string bbox = "4.70,52.00,5.00,52.10";
  const auto green = Get(GetMapPath("map", bbox, 960, 320, "&BGCOLOR=0x00FF00"));
  const auto white = Get(GetMapPath("map", bbox, 960, 320));
  ASSERT_TRUE(green && white);
  ASSERT_EQ(green->status, 200) << green->body;
  const Rgba g = DecodeRgba(green->body), w = DecodeRgba(white->body);
  ASSERT_EQ(g.width, 960);
  ASSERT_EQ(w.width, 960);
  // Byte offsets of the two sample pixels: 4 * 153600 = 614400 for the one with data and 4 *
  // 154559 = 618236 for the one without. They serve both images, as these are equally wide.
  const std::size_t data = 4 * (160 * 960 + 0), none = 4 * (160 * 960 + 959);
  // The four bytes are widened to int so that they compare with a plain list and a failure prints
  // numbers.
  EXPECT_EQ(std::vector<int>(g.pixels.begin() + none, g.pixels.begin() + none + 4),
            (std::vector<int>{0, 255, 0, 255}));
  // Without BGCOLOR the background is opaque white, the default that WMS sets.
  EXPECT_EQ(std::vector<int>(w.pixels.begin() + none, w.pixels.begin() + none + 4),
            (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<int>(g.pixels.begin() + data, g.pixels.begin() + data + 4),
            std::vector<int>(w.pixels.begin() + data, w.pixels.begin() + data + 4));
}

// A map one pixel across is the pixel at its centre: the middle pixel of
// a map three times as large around the same centre.
TEST_F(WmsServer, OnePixelMapIsSampledAtItsCentre) {
  const auto one = Get(GetMapPath("sat", "4,51,6,53", 1, 1));
  const auto three = Get(GetMapPath("sat", "4,51,6,53", 3, 3));
  // One pixel wide but three high, so just one axis has the single-pixel case. The middle row has
  // the same centre as the other two maps, 5 E 52 N.
  const auto column = Get(GetMapPath("sat", "4,51,6,53", 1, 3));
  ASSERT_TRUE(one && three && column);
  ASSERT_EQ(one->status, 200) << one->body;
  const Rgba a = DecodeRgba(one->body), b = DecodeRgba(three->body), c = DecodeRgba(column->body);
  // Four bytes a pixel: 1, 9 and 3 pixels. The fixed offsets below rely on these sizes.
  ASSERT_EQ(a.pixels.size(), 4u);
  ASSERT_EQ(b.pixels.size(), 36u);
  ASSERT_EQ(c.pixels.size(), 12u);
  // The middle pixel is column 1 of row 1, so it starts at byte 4 * (1 * 3 + 1) = 16.
  const std::vector<int> centre(b.pixels.begin() + 16, b.pixels.begin() + 20);
  EXPECT_NE(centre, (std::vector<int>{255, 255, 255, 255}));  // not a placeholder's white
  EXPECT_EQ(std::vector<int>(a.pixels.begin(), a.pixels.end()), centre);
  // In the single column the middle pixel is the second one, bytes 4 to 7.
  EXPECT_EQ(std::vector<int>(c.pixels.begin() + 4, c.pixels.begin() + 8), centre);
}

TEST_F(WmsServer, LayersComposeInOrder) {
  // hybrid over map: where hybrid has data it covers map entirely.
  const auto both = Get(GetMapPath("map,hybrid", "4.4,51.8,4.6,51.9", 48, 24));
  const auto top = Get(GetMapPath("hybrid", "4.4,51.8,4.6,51.9", 48, 24));
  ASSERT_TRUE(both && top);
  ASSERT_EQ(both->status, 200) << both->body;
  // WMS draws the first layer in the list at the bottom. The pair must therefore look like hybrid
  // alone; drawn the other way round, map would cover it.
  EXPECT_EQ(DecodeRgba(both->body).pixels, DecodeRgba(top->body).pixels);
}

TEST_F(WmsServer, CapabilitiesPointBackAtTheAddressUsed) {
  // A client of its own, since the fixture's Get has no way to send a Host header.
  httplib::Client client("127.0.0.1", server_->port());
  const auto res =
      client.Get("/wms?SERVICE=WMS&REQUEST=GetCapabilities", {{"Host", "maps.example.org:8123"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("xlink:href=\"http://maps.example.org:8123/wms?\""), std::string::npos);
  // A Host that could break out of the attribute is not repeated.
  const auto hostile =
      client.Get("/wms?SERVICE=WMS&REQUEST=GetCapabilities", {{"Host", "a\"><x y=\""}});
  ASSERT_TRUE(hostile);
  EXPECT_EQ(hostile->body.find("<x y"), std::string::npos);
  // The document still needs a usable link, so the loopback address and the port in use take the
  // place of the refused Host.
  EXPECT_NE(hostile->body.find("http://127.0.0.1:" + std::to_string(server_->port()) + "/wms"),
            std::string::npos);
}

// One table of malformed and hostile requests: status, media type and code.
struct BadRequest {
  const char* why;
  std::string target;
  int status;
  const char* code;  // "" for a report without code; nullptr for no report
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadRequest. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.why; }

class WmsServerRejects : public WmsServer, public testing::WithParamInterface<BadRequest> {};

TEST_P(WmsServerRejects, WithTheRightAnswer) {
  const BadRequest& c = GetParam();
  const auto res = Get(c.target);
  ASSERT_TRUE(res) << c.why;
  EXPECT_EQ(res->status, c.status) << c.why << "\n" << res->body;
  // With no report expected the status is the whole check. This covers the requests that are
  // served as well as the 404 and 414 answers.
  if (c.code == nullptr) return;
  EXPECT_NE(res->body.find("<ServiceExceptionReport"), std::string::npos) << c.why;
  const std::string type = res->get_header_value("Content-Type");
  // WMS 1.3.0 reports errors as text/xml and 1.1.1 under its own media type. The table mixes both
  // versions, so either type passes.
  EXPECT_TRUE(type == "text/xml" || type == "application/vnd.ogc.se_xml") << type;
  if (*c.code != '\0') {
    EXPECT_NE(res->body.find(std::string("code=\"") + c.code + "\""), std::string::npos)
        << c.why << "\n"
        << res->body;
  } else {
    // WMS 1.1.1 defines no code for a bad value, so the attribute has to be absent altogether, not
    // present and blank.
    EXPECT_EQ(res->body.find("code="), std::string::npos) << c.why << "\n" << res->body;
  }
}

// A complete request that the server answers with an image. Cases below edit copies of it, so that
// a refusal comes from the edit alone. It must be defined before the table that uses it.
const std::string kMap = GetMapPath("sat", "4.4,51.8,5.0,52.2", 64, 64);

// Several entries sit on an edge. The height 4294967297 is 2^32 + 1, which would become a valid 1
// if cut to 32 bits, and the padding of 8200 characters is just over 8192. Read as EPSG:4326, the
// unchanged box means latitude 4.4 to 5.0 and longitude 51.8 to 52.2: well formed, so it gets an
// empty map and not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, WmsServerRejects,
    testing::Values(
        BadRequest{"no REQUEST", "/wms?SERVICE=WMS&VERSION=1.3.0", 400, "MissingParameterValue"},
        BadRequest{"unknown operation", "/wms?SERVICE=WMS&REQUEST=GetFeatureInfo", 400,
                   "OperationNotSupported"},
        BadRequest{"unknown layer", Replace(kMap, "LAYERS=sat", "LAYERS=roads"), 400,
                   "LayerNotDefined"},
        BadRequest{"unknown style", Replace(kMap, "STYLES=", "STYLES=fancy"), 400,
                   "StyleNotDefined"},
        BadRequest{"unknown format", Replace(kMap, "image/png", "image/gif"), 400, "InvalidFormat"},
        BadRequest{"unknown CRS", Replace(kMap, "CRS:84", "EPSG:32633"), 400, "InvalidCRS"},
        BadRequest{"1.1.1 names the CRS code its own way",
                   Replace(Replace(kMap, "1.3.0", "1.1.1"), "CRS=CRS:84", "SRS=EPSG:32633"), 400,
                   "InvalidSRS"},
        BadRequest{"1.1.1 has no code for a bad value",
                   Replace(Replace(kMap, "1.3.0", "1.1.1"), "WIDTH=64", "WIDTH=0"), 400, ""},
        BadRequest{"missing BBOX", Replace(kMap, "BBOX=4.4,51.8,5.0,52.2", "X=1"), 400,
                   "MissingParameterValue"},
        BadRequest{"NaN in BBOX", Replace(kMap, "4.4,51.8", "nan,51.8"), 400,
                   "InvalidParameterValue"},
        BadRequest{"huge BBOX", Replace(kMap, "4.4,51.8,5.0,52.2", "-1e300,-1e300,1e300,1e300"),
                   400, "InvalidParameterValue"},
        BadRequest{"axes swapped into a valid rectangle off the coverage: an empty map",
                   Replace(kMap, "CRS:84", "EPSG:4326"), 200, nullptr},
        BadRequest{
            "axes swapped so that minimum exceeds maximum",
            Replace(Replace(kMap, "CRS:84", "EPSG:4326"), "4.4,51.8,5.0,52.2", "52.2,5.0,51.8,4.4"),
            400, "InvalidParameterValue"},
        BadRequest{"zero width", Replace(kMap, "WIDTH=64", "WIDTH=0"), 400,
                   "InvalidParameterValue"},
        BadRequest{"width past --max-size", Replace(kMap, "WIDTH=64", "WIDTH=2049"), 400,
                   "InvalidParameterValue"},
        BadRequest{"huge height", Replace(kMap, "HEIGHT=64", "HEIGHT=4294967297"), 400,
                   "InvalidParameterValue"},
        BadRequest{
            "largest size over a tiny rectangle is served",
            Replace(Replace(Replace(kMap, "WIDTH=64", "WIDTH=2048"), "HEIGHT=64", "HEIGHT=2048"),
                    "4.4,51.8,5.0,52.2", "4.4,51.8,4.41,51.81"),
            200, nullptr},
        BadRequest{"repeated parameter, two values", kMap + "&LAYERS=map", 400,
                   "InvalidParameterValue"},
        BadRequest{"repeated parameter, one value", kMap + "&layers=sat", 200, nullptr},
        BadRequest{"percent-encoded names and values",
                   "/wms?%53ERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=s%61t&STYLES=&CRS=CRS%"
                   "3A84&BBOX=4.4%2C51.8%2C5.0%2C52.2&WIDTH=64&HEIGHT=64&FORMAT=image%2Fpng",
                   200, nullptr},
        BadRequest{"broken percent escape", kMap + "&X=%G1", 400, "InvalidParameterValue"},
        BadRequest{"encoded line break", kMap + "&X=a%0D%0AInjected:%20yes", 400,
                   "InvalidParameterValue"},
        BadRequest{"markup in a value is escaped", Replace(kMap, "LAYERS=sat", "LAYERS=%3Cx%3E"),
                   400, "LayerNotDefined"},
        BadRequest{"query over 8 KB", kMap + "&PAD=" + std::string(8200, 'a'), 414, nullptr},
        BadRequest{"a map of one pixel",
                   Replace(Replace(kMap, "WIDTH=64", "WIDTH=1"), "HEIGHT=64", "HEIGHT=1"), 200,
                   nullptr},
        BadRequest{"JPEG cannot be transparent: the background shows instead",
                   Replace(kMap, "image/png", "image/jpeg") + "&TRANSPARENT=TRUE", 200, nullptr},
        BadRequest{"unknown path", "/nothing", 404, nullptr}));

TEST_F(WmsServer, ExceptionTextIsEscaped) {
  // The encoded layer name decodes to <x>, which the error text repeats. The table checks only the
  // code for this request; here the text must hold the name as entities, or it would add an
  // element to the XML.
  const auto res = Get(Replace(kMap, "LAYERS=sat", "LAYERS=%3Cx%3E"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("<x>"), std::string::npos);
  EXPECT_NE(res->body.find("&lt;x&gt;"), std::string::npos);
}

TEST_F(WmsServer, OnlyGetAndHeadAreServed) {
  httplib::Client client("127.0.0.1", server_->port());
  const auto post = client.Post("/wms", "REQUEST=GetCapabilities", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  // The WMS also answers browsers' preflight requests.
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD, OPTIONS");
  const auto head = client.Head("/wms?SERVICE=WMS&REQUEST=GetCapabilities");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD runs the same request as GET but must send the headers alone.
  EXPECT_TRUE(head->body.empty());
}

TEST_F(WmsServer, MapPageAndLeafletComeFromThisServer) {
  const auto page = Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // Relative links, so that the page works under a proxy's path prefix.
  EXPECT_NE(page->body.find("src=\"leaflet/leaflet.js\""), std::string::npos);
  EXPECT_NE(page->body.find("L.tileLayer.wms('wms'"), std::string::npos);
  // An attribute value that starts with a slash would skip the proxy's prefix.
  EXPECT_EQ(page->body.find("=\"/"), std::string::npos);
  EXPECT_EQ(page->body.find("https://"), std::string::npos);  // nothing from the internet
  const auto js = Get("/leaflet/leaflet.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  // The size tells the real library from a short error or placeholder text.
  EXPECT_GT(js->body.size(), 10000u);
  // A path that climbs out of the leaflet directory has to end as not found, whatever exists at
  // its target.
  const auto escape = Get("/leaflet/../../../etc/passwd");
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->status, 404);
}

TEST_F(WmsServer, AccessLogHasOneLinePerRequest) {
  // The MARK parameter means nothing to the WMS and is ignored. It makes this request's line
  // recognisable in a log that the suite's other tests write to as well.
  ASSERT_TRUE(Get("/wms?SERVICE=WMS&REQUEST=GetCapabilities&MARK=log-line"));
  // The line may reach the log after the client has its answer, so the test waits for it instead
  // of reading at once.
  ASSERT_TRUE(server_->WaitForLog("MARK=log-line"));
  // The combined format, with the seconds the answer took at the end.
  const std::regex line(
      "127\\.0\\.0\\.1 - - \\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} "
      "\\+0000\\] "
      "\"GET /wms\\?SERVICE=WMS&REQUEST=GetCapabilities&MARK=log-line HTTP/1\\.1\" 200 [0-9]+ "
      "\"-\" \"cpp-httplib/[0-9.]+\" [0-9]+\\.[0-9]{3}\n");
  // A search, not a full match, because the log holds other lines too. The line break that ends
  // the pattern makes the duration the last field.
  EXPECT_TRUE(std::regex_search(server_->Log(), line)) << server_->Log();
}

TEST(ServeTool, TilesThatCannotBeHadGive502AndMissingTilesAreNoData) {
  // Declared before the server, so it is destroyed after it and the server has its tile source for
  // as long as it runs.
  TileServer tiles;
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60);

  // A 404 for a tile means that there is no data, not a failure: the map is served with status 200
  // and is clear throughout.
  tiles.Inject(Fault::NotFound);
  const auto missing =
      client.Get(GetMapPath("sat", "4.4,51.8,4.5,51.9", 32, 32, "&TRANSPARENT=TRUE").c_str());
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->status, 200) << missing->body;
  const Rgba clear = DecodeRgba(missing->body);
  ASSERT_EQ(clear.width, 32);
  for (std::size_t p = 3; p < clear.pixels.size(); p += 4) ASSERT_EQ(clear.pixels[p], 0);

  // Retried, then given up on: a bad gateway, never an image.
  tiles.Inject(Fault::ServerError);
  // A box that this server has not been asked for yet, now with each tile request failing.
  const auto failed = client.Get(GetMapPath("sat", "4.6,51.8,4.7,51.9", 32, 32).c_str());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 502);
  EXPECT_NE(failed->body.find("<ServiceExceptionReport"), std::string::npos);
  // What failed, and where, is the log's; the client's text names no
  // internal address and no option of another tool.
  EXPECT_EQ(failed->body.find("HTTP 500"), std::string::npos) << failed->body;
  EXPECT_EQ(failed->body.find("127.0.0.1"), std::string::npos) << failed->body;
  EXPECT_EQ(failed->body.find("--"), std::string::npos) << failed->body;
  EXPECT_TRUE(server.WaitForLog("HTTP 500")) << server.Log();

  // The server heals with the tiles: nothing failed was kept.
  tiles.Inject(Fault::None);
  // The same box as the failed request, so a failure kept in a cache would show up as a second
  // 502.
  const auto healed = client.Get(GetMapPath("sat", "4.6,51.8,4.7,51.9", 32, 32).c_str());
  ASSERT_TRUE(healed);
  EXPECT_EQ(healed->status, 200);
}

// A tile server's transparent PNG tiles are no data to the server as well:
// clear in a transparent map, as missing tiles are.
TEST(ServeTool, TransparentPngTilesAreNoData) {
  TileServer tiles;
  // Set before the server starts, so that no ordinary tile can be fetched first.
  tiles.Inject(Fault::ClearPng);
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60);
  const auto res =
      client.Get(GetMapPath("sat", "4.4,51.8,4.5,51.9", 32, 32, "&TRANSPARENT=TRUE").c_str());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Rgba clear = DecodeRgba(res->body);
  ASSERT_EQ(clear.width, 32);
  for (std::size_t p = 3; p < clear.pixels.size(); p += 4) ASSERT_EQ(clear.pixels[p], 0);
}

// On photographic tiles, where the two tools' PNG encoders meet data that
// deflate cannot flatten, GetMap and velkor-render's PNG of the same extent
// still decode to the same pixels.
TEST(ServeTool, PhotographicGetMapEqualsTheToolsImage) {
  ServerProcess server({"--source", "synthetic:photo", "--threads", "2", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60);
  const int w = 300, h = 200;
  TempDir dir;
  const std::string out = (dir / "tool.png").string();
  const Finished tool = host::test::RunTool({"--layer", "sat", "--extent", "8.3,49.5,8.35,49.53",
                                             "--size", std::to_string(w) + "x" + std::to_string(h),
                                             "--source", "synthetic:photo", "--out", out, "-q"});
  ASSERT_EQ(tool.exitCode, 0) << tool.err;
  const Rgba expected = DecodeRgba(ReadFile(out));
  ASSERT_EQ(expected.width, w);
  const auto res = client.Get(GetMapPath("sat", "8.3,49.5,8.35,49.53", w, h).c_str());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Rgba got = DecodeRgba(res->body);
  ASSERT_EQ(got.width, w);
  ASSERT_EQ(got.height, h);
  // Alpha is compared as well, although the map was asked for without TRANSPARENT. This works
  // because the tool's image has data over the whole extent.
  EXPECT_TRUE(got.pixels == expected.pixels);
  // Photographic indeed: far larger than the flat picture would deflate to.
  EXPECT_GT(res->body.size(), std::size_t{1} * w * h);
}

TEST(ServeTool, StopsOnSigtermAfterTheRequestInFlight) {
  // Tiles that take a second each keep the request in flight long enough.
  TileServer tiles;
  tiles.Inject(Fault::Slow);
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address()});
  ASSERT_TRUE(server.started()) << server.Log();
  // The request runs on its own thread because Stop has to be called while it is waiting. The
  // future comes after the server and the tile server, so on an early exit its destructor waits
  // for the thread before the objects it refers to are gone.
  auto answer = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(60);
    const auto res = client.Get(GetMapPath("map", "4.4,51.8,4.41,51.81", 16, 16).c_str());
    return res ? res->status : -1;
  });
  const auto start = std::chrono::steady_clock::now();
  // The first tile request proves that the map request is being worked on. Stopping earlier could
  // hit a server that has not accepted it yet. If ten seconds pass, the test goes on and the
  // expectations below report it.
  while (tiles.RequestCount() == 0 && std::chrono::steady_clock::now() - start < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  // The client must get its complete map even though SIGTERM came first; a dropped connection
  // would give -1.
  EXPECT_EQ(answer.get(), 200);
  EXPECT_NE(server.Log().find("finishing 1 request(s) in flight"), std::string::npos)
      << server.Log();
  EXPECT_NE(server.Log().find("velkor-serve: stopped"), std::string::npos);
}

TEST(ServeTool, AddressInUseIsOneLineAndStatus4) {
  ServerProcess first;
  ASSERT_TRUE(first.started());
  // Asks for the very port that the first server holds, so the second cannot bind it and has to
  // exit by itself.
  const Finished second = RunServeToExit({"--listen", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(second.exitCode, 4);
  EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
}

// While the server cannot run (here: stopped), the kernel alone completes
// handshakes, as many as the listen backlog holds; a connection past it
// loses its SYN and waits at least a second for the next.
TEST(ServeTool, ABurstOfConnectionsIsQueuedWhileTheServerIsBusy) {
  ServerProcess server({"--quiet"});
  ASSERT_TRUE(server.started());
  constexpr int kBurst = 64;
  std::vector<pollfd> fds;
  // From here to SIGCONT nothing may leave the test early: a stopped process does not act on
  // SIGTERM until it is continued.
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kBurst; ++i) {
    // Non-blocking, so connect returns at once and all 64 handshakes are under way together. Its
    // result is not needed, as the outcome is read from SO_ERROR below.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    fds.push_back({fd, POLLOUT, 0});
  }
  // Handshakes on loopback take microseconds; the bound only ends a failure.
  int connected = 0;
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       connected < kBurst && std::chrono::steady_clock::now() < until;) {
    poll(fds.data(), fds.size(), 100);
    // Counted afresh in each round, since poll reports the finished sockets again each time and
    // adding up would count them twice.
    connected = 0;
    for (pollfd& p : fds) {
      int error = -1;
      socklen_t length = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      // Both conditions are needed. POLLOUT is also set when a connection has failed, and the
      // error is also 0 while one is still pending.
      connected += (p.revents & POLLOUT) != 0 && error == 0;
    }
  }
  kill(server.pid(), SIGCONT);
  EXPECT_EQ(connected, kBurst);

  // And each of them is answered once the server runs again.
  int answered = 0;
  for (pollfd& p : fds) {
    // Clears O_NONBLOCK, so that the recv below waits for the answer instead of returning at once.
    fcntl(p.fd, F_SETFL, 0);
    const std::string ask = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // With MSG_NOSIGNAL a connection closed by the server gives an error here and does not kill
    // the test with SIGPIPE.
    send(p.fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    char head[12] = {};
    // The twelve bytes are exactly the length of "HTTP/1.1 200". MSG_WAITALL waits for all of
    // them, so an answer that arrives in pieces still counts, while an early close or an error
    // does not.
    answered += recv(p.fd, head, sizeof head, MSG_WAITALL) == sizeof head &&
                std::string(head, sizeof head) == "HTTP/1.1 200";
    close(p.fd);
  }
  EXPECT_EQ(answered, kBurst);
}

TEST(ServeTool, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;  // in stdout for 0, in stderr otherwise
  };
  // Help wins over a bad option beside it. Mistakes on the command line exit with 2 and a plugin
  // that cannot be loaded with 3, which keeps them apart from the 4 for an address in use.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: velkor-serve"},
      {{"--bogus", "--help"}, 0, "Usage: velkor-serve"},
      {{"--version"}, 0, "velkor-serve "},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--listen", "nowhere"}, 2, "--listen: expected ADDRESS:PORT"},
      {{"--threads", "0"}, 2, "--threads"},
      {{"--threads"}, 2, "needs a value"},
      {{"--drain", "-1"}, 2, "--drain: expected seconds, 0 to 3600"},
      {{"--offline"}, 2, "needs --source http"},
      {{"--source", "http", "--offline"}, 2, "--offline needs --cache"},
      {{"--plugin", "/nonexistent/libVelkorData.so", "--listen", "127.0.0.1:0"}, 3, ""},
  };
  for (const Case& c : cases) {
    const Finished run = RunServeToExit(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << "\n" << run.err;
    // Successful runs print to stdout and failed ones to stderr, so the text is looked for in the
    // stream that fits the expected exit code.
    const std::string& text = c.exitCode == 0 ? run.out : run.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.args[0] << "\n" << text;
    if (c.exitCode != 0) {
      // A failure is a single line: no usage text follows it, and no second message.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

}  // namespace
}  // namespace velkor::serve::test
