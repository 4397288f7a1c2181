// Web Mercator through velkor-serve as a process: every pixel of a tile is
// the plug-in's answer to the one-row request that defines it, a GetMap in
// EPSG:3857 equals the tiles of the same area, and the tile routes refuse
// what names no tile.
#include <httplib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/session/plugin_loader.h"
#include "host/session/rectangle_render.h"
#include "host/session/web_mercator.h"
#include "host/session/zoom_choice.h"
#include "host/sources/store_tile_source.h"
#include "host/sources/synthetic_tile_service.h"
#include "host/sources/tile_store.h"
#include "rgba_image.h"
#include "server_process.h"
#include "temp_dir.h"
#include "serve/map/coverage_box.h"

namespace velkor::serve::test {
namespace {

// Checks the images a running server sends against images the test makes by a separate path: the
// plug-in loaded in its own process, the command-line renderer, or another route of the same
// server. A geographic point becomes a tile, the tile becomes a grid of metre bounds and pixel
// counts, and that grid yields either a request or an expected image, which are compared pixel by
// pixel. Server, plug-in, renderer and coverage box are shared by the whole suite and must be set
// up, in that order, before a test runs. The constant here is pi times 6378137, half the width of
// the square Mercator world in metres.
constexpr double kHalfWorld = 20037508.342789244;

// The tile holding a point at zoom z, by the usual slippy-map formulas.
struct Tile {
  int z;
  // Counted from the west edge and from the north edge, 0 to 2^z - 1 inside the grid. Nothing here
  // enforces that range.
  long long x, y;
};
Tile TileAt(double lon, double lat, int z) {
  const double n = std::ldexp(1.0, z);
  const double pi = 3.14159265358979323846;
  // The Mercator ordinate scaled to 0 at the grid's north edge and n at its south. For latitude 50
  // at z 6, asinh(tan) / pi is about 0.322, so y is about 0.339 * 64 = 21.7 and the row is 21.
  const double y = (1 - std::asinh(std::tan(lat * pi / 180)) / pi) / 2 * n;
  // The casts truncate, which is a floor only while the values are not negative, so the point must
  // lie inside the Mercator square. Longitude 15 at z 6 gives 195 / 360 * 64 = 34.67, column 34.
  return {z, static_cast<long long>((lon + 180) / 360 * n), static_cast<long long>(y)};
}

std::string TilePath(const std::string& layer, const Tile& t, const std::string& suffix = ".png") {
  return "/tiles/" + layer + "/" + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" +
         std::to_string(t.y) + suffix;
}

// Rows count southwards while metres grow northwards, so the southern bound comes from t.y + 1 and
// the northern one from t.y. At z 3 a tile spans 40075016.7 / 8, about 5009377 m. The edge changes
// the number of pixels, not the area.
host::MercatorGrid GridOf(const Tile& t, int edge) {
  const double span = 2 * kHalfWorld / std::ldexp(1.0, t.z);
  return {-kHalfWorld + t.x * span,
          kHalfWorld - (t.y + 1) * span,
          -kHalfWorld + (t.x + 1) * span,
          kHalfWorld - t.y * span,
          edge,
          edge};
}

std::string Metres(double v) {
  char text[40];
  // Seventeen significant digits bring a double back unchanged when it is parsed. With fewer, a
  // bounding box in a URL could differ slightly from the tile's own bounds and the byte
  // comparisons would fail. Also used for degrees.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

class WebMercatorServer : public WithSuiteServer<> {
 protected:
  // A failed ASSERT returns from here at once, leaving the later steps undone. The coverage probe
  // needs the renderer, and the renderer needs the loaded plug-in.
  static void SetUpTestSuite() {
    Start({"--threads", "4"});
    std::string error;
    ASSERT_TRUE(host::LoadPlugin(VELKOR_PLUGIN_PATH, plugin_, error)) << error;
    renderer_ = new host::RectangleRenderer(plugin_, storeSource_);
    ASSERT_TRUE(ProbeCoverageBox(*renderer_, coverage_, error)) << error;
    const char16_t* kinds[] = {u"sat", u"map", u"hybrid"};
    // The ids 1, 2 and 3 follow the order of the names and must stay in step with LayerId, or the
    // expected images would come from another layer than the one requested.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer_->InitLayer(kinds[i], i + 1));
  }
  static void TearDownTestSuite() {
    // Deleted here, while the static plug-in and tile source it was built from still exist.
    delete renderer_;
    renderer_ = nullptr;
    WithSuiteServer::TearDownTestSuite();
  }
  // Opens a new client for each request. The result is empty when the exchange itself fails, so
  // callers test it before they read status or body. The long read timeout leaves room for slow
  // renders.
  static httplib::Result Get(const std::string& target) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(120);
    return client.Get(target.c_str());
  }
  static int LayerId(const std::string& layer) {
    // Any name other than sat and map yields 3, so only the three known layers may be passed.
    return layer == "sat" ? 1 : layer == "map" ? 2 : 3;
  }

  // The tile as the definition has it, made here in the test's own process:
  // for each row the plug-in's one-row request at the row's centre latitude
  // with the columns inside the coverage at their centres; white and
  // transparent outside the coverage and where the plug-in has no imagery.
  // seams counts the rows whose request took more than one provider tile.
  static Rgba Defined(const std::string& layer, const host::MercatorGrid& grid, int& seams) {
    Rgba out;
    out.width = grid.width;
    out.height = grid.height;
    // The size_t factor comes early so that the whole product is computed in size_t and not in
    // int. Zero fill makes each alpha 0; the loop below then turns the colours white.
    out.pixels.assign(4 * std::size_t{1} * grid.width * grid.height, 0);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
      out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = 255;
    seams = 0;
    // One zoom is chosen for the whole grid, not per row. The ground scale of Mercator varies with
    // latitude, so choosing by row could mix zoom levels within one tile.
    const int zoom = host::ChooseZoom(host::CentreScaleRect(grid), 2, 2).zoom;
    for (int r = 0; r < grid.height; ++r) {
      const double lat = grid.RowLatitude(r);
      // A skipped row keeps its white, transparent fill. A row centre exactly on the coverage's
      // edge still counts as inside.
      if (lat < coverage_.south || lat > coverage_.north) continue;
      // Narrows the row from both ends to the columns whose centres lie in the coverage. If the
      // grid is wholly west of it, c0 runs up to the width; if wholly east, c1 falls to -1. Either
      // way c0 ends above c1 and the row is skipped.
      int c0 = 0, c1 = grid.width - 1;
      while (c0 < grid.width && grid.ColumnLongitude(c0) < coverage_.west) ++c0;
      while (c1 >= c0 && grid.ColumnLongitude(c1) > coverage_.east) --c1;
      if (c0 > c1) continue;
      host::RectangleRequest row;
      row.layerId = LayerId(layer);
      row.zoom = zoom;
      // West, south, east, north, with the same latitude twice: the rectangle joins the centres of
      // the first and last pixels, not their outer edges, and so has no height.
      row.centres = {grid.ColumnLongitude(c0), lat, grid.ColumnLongitude(c1), lat};
      row.width = c1 - c0 + 1;
      row.height = 1;
      row.alpha = true;
      const host::RectangleImage image = renderer_->Render(row);
      EXPECT_EQ(image.outcome.requestResult, 1) << "row " << r;
      // Counted before the check for imagery, so a row without imagery that took several tiles
      // still counts as a seam.
      seams += image.outcome.tileCount > 1 ? 1 : 0;
      if (image.outcome.eventResult != 0) continue;  // no imagery: white and clear
      EXPECT_EQ(image.outcome.pixels.size(), 3u * row.width);
      for (int c = c0; c <= c1; ++c) {
        std::uint8_t* px = &out.pixels[4 * (std::size_t{1} * r * grid.width + c)];
        // The rendered row starts at column c0, not at the tile's left edge. With c0 = 10, column
        // 12 has k = 2 and its colours are bytes 6 to 8 of the three-byte pixels.
        const std::size_t k = static_cast<std::size_t>(c - c0);
        for (int b = 0; b < 3; ++b) px[b] = image.outcome.pixels[3 * k + b];
        // An empty alpha plane means that the whole row is opaque.
        px[3] = image.alpha.empty() ? 255 : image.alpha[k];
      }
    }
    return out;
  }

  static host::PluginLibrary plugin_;
  static host::SyntheticTileSource source_;
  static host::TileStore store_;
  static host::StoreTileSource storeSource_;
  static host::RectangleRenderer* renderer_;
  static host::GeoRect coverage_;
};

// Statics in one source file are constructed in the order of their definitions. The store is built
// on the source and the store source on the store, so these definitions must keep their order.
host::PluginLibrary WebMercatorServer::plugin_;
host::SyntheticTileSource WebMercatorServer::source_;
host::TileStore WebMercatorServer::store_{source_, std::size_t{512} << 20};
host::StoreTileSource WebMercatorServer::storeSource_{store_};
host::RectangleRenderer* WebMercatorServer::renderer_ = nullptr;
host::GeoRect WebMercatorServer::coverage_;

// The number of pixels that differ, and the first one.
std::string Differences(const Rgba& got, const Rgba& want) {
  // Must come first: the loop below uses one index for both pixel buffers, and its bound comes
  // from got alone.
  if (got.width != want.width || got.height != want.height) return "sizes differ";
  std::size_t count = 0, first = 0;
  for (std::size_t i = 0; i < got.pixels.size(); i += 4) {
    bool same = true;
    for (int b = 0; b < 4; ++b) same &= got.pixels[i + b] == want.pixels[i + b];
    // The count rises only for a pixel that differs, and the post-increment lets just the first of
    // them set the index.
    if (!same && count++ == 0) first = i / 4;
  }
  if (count == 0) return "";
  // The index is split by the width: 600 in an image 256 wide is column 88 of row 2. Equal images
  // give an empty string, which is what the tests compare with.
  return std::to_string(count) + " pixels differ, the first at column " +
         std::to_string(first % got.width) + " row " + std::to_string(first / got.width);
}

TEST_F(WebMercatorServer, EveryPixelOfATileIsItsOneRowRequest) {
  struct Case {
    const char* what;
    const char* layer;
    double lon, lat;
    int z;
    int edge;
    bool seams;  // rows cross the provider's tile seams
  };
  // The cases move the tile through coarse and fine zooms, the no-data square and the four edges
  // of the coverage, so that each way Defined can fill or skip a row or column is met.
  const Case cases[] = {
      {"coarse, the whole coverage", "sat", 10, 55, 3, 256, true},
      {"coarse", "map", 15, 50, 6, 256, true},
      {"fine", "sat", 15.3, 49.1, 17, 256, false},
      {"finest", "hybrid", 14.2, 50.1, 19, 256, false},
      {"across the no-data square", "map", 4.85, 52.05, 13, 256, true},
      {"across the coverage's west edge, the zone's far west", "sat", -9.4675, 52.0, 12, 256, true},
      {"across the coverage's east edge, the zone's far east", "map", 29.5137, 64.0, 12, 256, true},
      {"across the south edge", "hybrid", 15.0, 36.7194, 11, 256, false},
      {"across the north edge, far east", "sat", 29.0, 72.3963, 10, 256, true},
      {"a 512-pixel tile", "map", 16.4, 48.2, 14, 512, true},
  };
  for (const Case& c : cases) {
    const Tile tile = TileAt(c.lon, c.lat, c.z);
    const host::MercatorGrid grid = GridOf(tile, c.edge);
    // The @2x tile has the same z, x and y and covers the same ground, with 512 pixels along each
    // side instead of 256.
    const auto res = Get(TilePath(c.layer, tile, c.edge == 512 ? "@2x.png" : ".png"));
    ASSERT_TRUE(res) << c.what;
    ASSERT_EQ(res->status, 200) << c.what << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    int seams = 0;
    const Rgba want = Defined(c.layer, grid, seams);
    // Exact equality is possible because PNG is lossless; a tolerance would hide a row sampled at
    // a slightly different latitude.
    EXPECT_EQ(Differences(DecodeRgba(res->body), want), "") << c.what;
    // Guards the case itself: if no row crossed a provider tile, the match above would say nothing
    // about seams. A false flag asserts nothing about them.
    if (c.seams) {
      EXPECT_GT(seams, 0) << c.what;
    }
  }
}

TEST_F(WebMercatorServer, ATileWhollyOutsideIsTheTransparentTile) {
  // These tiles exist in the grid and merely lie off the coverage, so the answer is 200 with an
  // image, unlike the malformed or out-of-range paths, which get 404.
  for (const Tile& t : {Tile{12, 0, 0}, TileAt(-30, 50, 9), TileAt(15, 20, 8)}) {
    const auto res = Get(TilePath("sat", t));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const Rgba got = DecodeRgba(res->body);
    ASSERT_EQ(got.width, 256);
    bool clear = true;
    // Starts at byte 3 and steps by 4, so only alpha is read; the colours are not checked here.
    for (std::size_t i = 3; i < got.pixels.size(); i += 4) clear &= got.pixels[i] == 0;
    EXPECT_TRUE(clear);
  }
}

TEST_F(WebMercatorServer, GetMapInEpsg3857IsTheTilesOfTheSameArea) {
  // One tile: the same request, so the same bytes, in either version and
  // under each name of the CRS.
  const Tile tile = TileAt(8.6, 47.4, 13);
  // The bounds are sent as west, south, east, north in both WMS versions, since EPSG:3857 puts
  // easting first in 1.3.0 as well.
  const host::MercatorGrid g = GridOf(tile, 256);
  const std::string bbox =
      Metres(g.minX) + "," + Metres(g.minY) + "," + Metres(g.maxX) + "," + Metres(g.maxY);
  const auto png = Get(TilePath("hybrid", tile));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  for (const std::string crs :
       {"CRS=EPSG:3857", "CRS=EPSG:900913", "CRS=urn:ogc:def:crs:EPSG::3857", "SRS=EPSG:3857"}) {
    // WMS 1.1.1 calls the parameter SRS and 1.3.0 calls it CRS, so its first letter settles the
    // version.
    const std::string version = crs[0] == 'S' ? "1.1.1" : "1.3.0";
    const auto map =
        Get("/wms?SERVICE=WMS&VERSION=" + version + "&REQUEST=GetMap&LAYERS=hybrid&STYLES=&" + crs +
            "&BBOX=" + bbox + "&WIDTH=256&HEIGHT=256&FORMAT=image/png&TRANSPARENT=TRUE");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->status, 200) << crs << ": " << map->body;
    // Compares the encoded bytes, which is stricter than comparing pixels. EXPECT_TRUE keeps the
    // binary bodies out of a failure message.
    EXPECT_TRUE(map->body == png->body) << crs;
  }

  // Two by two tiles in one GetMap: its rows run across both tiles of a
  // row, with the same column centres and latitudes.
  const Tile corner = TileAt(15.6, 50.3, 12);
  const host::MercatorGrid a = GridOf(corner, 256);
  // The tile diagonally south-east of the corner. The joint box takes its west and north bounds
  // from a and its east and south bounds from b.
  const host::MercatorGrid b = GridOf({corner.z, corner.x + 1, corner.y + 1}, 256);
  const auto map =
      Get("/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=sat&STYLES=&"
          "CRS=EPSG:3857&BBOX=" +
          Metres(a.minX) + "," + Metres(b.minY) + "," + Metres(b.maxX) + "," + Metres(a.maxY) +
          "&WIDTH=512&HEIGHT=512&FORMAT=image/png&TRANSPARENT=TRUE");
  ASSERT_TRUE(map);
  ASSERT_EQ(map->status, 200) << map->body;
  const Rgba whole = DecodeRgba(map->body);
  ASSERT_EQ(whole.width, 512);
  // The copy only supplies the size: the four 256-pixel quarters fill the 512-pixel square
  // completely, so no pixel of the GetMap survives to be compared with itself.
  Rgba assembled = whole;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const auto res = Get(TilePath("sat", {corner.z, corner.x + dx, corner.y + dy}));
      ASSERT_TRUE(res);
      const Rgba part = DecodeRgba(res->body);
      ASSERT_EQ(part.width, 256);
      for (int r = 0; r < 256; ++r) {
        // Copies one tile row of 1024 bytes into its quarter. For dx = 1, dy = 1 and r = 0 the
        // target is pixel 512 * 256 + 256 = 131328, byte 525312.
        std::copy_n(&part.pixels[4 * std::size_t{256} * r], 4 * 256,
                    &assembled.pixels[4 * (std::size_t{512} * (256 * dy + r) + 256 * dx)]);
      }
    }
  }
  EXPECT_EQ(Differences(whole, assembled), "");
}

TEST_F(WebMercatorServer, TilePathsThatNameNoTileAre404) {
  // At zoom 3 the grid is 8 by 8, so 8 is the first index outside it. Zoom 20 is one past the
  // maximum of 19 that the TileJSON announces.
  const char* const paths[] = {
      "/tiles/sat/20/0/0.png",           // beyond the finest zoom
      "/tiles/sat/3/8/0.png",            // x outside the grid
      "/tiles/sat/3/0/8.png",            // y outside the grid
      "/tiles/sat/-1/0/0.png",           // a sign
      "/tiles/sat/03/0/0.png",           // a leading zero: one URL per tile
      "/tiles/sat/a/0/0.png",            // not a number
      "/tiles/sat/3/0/1e0.png",          // not a whole decimal
      "/tiles/sat/3/0/99999999999.png",  // too many digits
      "/tiles/sat/3/0/0.gif",            // an unknown format
      "/tiles/sat/3/0/0",                // no format
      "/tiles/sat/3/0/0@3x.png",         // an unknown scale
      "/tiles/road/3/0/0.png",           // an unknown layer
      "/tiles/SAT/3/0/0.png",            // a layer in another case
      "/tiles/sat/3/0.png",              // too few parts
      "/tiles/sat/3/0/0/0.png",          // too many
      "/tiles/road.json",                // TileJSON of an unknown layer
      "/tiles/",
  };
  for (const char* path : paths) {
    const auto res = Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // With no-store a cache does not keep the refusal.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
  }
}

TEST_F(WebMercatorServer, TileJsonDescribesTheTilesAndTilesAreCachedAsMaps) {
  const auto json = Get("/tiles/map.json");
  ASSERT_TRUE(json);
  ASSERT_EQ(json->status, 200);
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  const std::string& body = json->body;
  EXPECT_NE(body.find("\"tilejson\": \"3.0.0\""), std::string::npos);
  EXPECT_NE(body.find("\"tiles\": [\"http://127.0.0.1:" + std::to_string(server_->port()) +
                      "/tiles/map/{z}/{x}/{y}.png\"]"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\"minzoom\": 0"), std::string::npos) << body;
  EXPECT_NE(body.find("\"maxzoom\": 19"), std::string::npos) << body;
  EXPECT_NE(body.find("\"tileSize\": 256"), std::string::npos);
  char bounds[160];
  // West, south, east, north to six decimals. The box was probed in the test's process, so this
  // also checks that the server arrived at the same coverage.
  std::snprintf(bounds, sizeof bounds, "\"bounds\": [%.6f, %.6f, %.6f, %.6f]", coverage_.west,
                coverage_.south, coverage_.east, coverage_.north);
  EXPECT_NE(body.find(bounds), std::string::npos) << body;

  const std::string path = TilePath("map", TileAt(15, 50, 9));
  const auto tile = Get(path);
  ASSERT_TRUE(tile);
  ASSERT_EQ(tile->status, 200);
  EXPECT_EQ(tile->get_header_value("Cache-Control"), "public, max-age=3600");
  // Web maps of any origin may use it.
  EXPECT_EQ(tile->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(json->get_header_value("Access-Control-Allow-Origin"), "*");
  const std::string etag = tile->get_header_value("ETag");
  // Thirty-two characters and two quotation marks; a weak tag around the same characters would
  // have 36.
  ASSERT_EQ(etag.size(), 34u);  // a strong tag: no W/
  // A hand-written request that sends the tag back as received, quotation marks included.
  // Connection: close ends the exchange after one reply.
  const std::string again =
      Exchange(server_->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag +
                                    "\r\nConnection: close\r\n\r\n");
  // rfind with position 0 can match only at the start, so this tests the status line's prefix.
  EXPECT_EQ(again.rfind("HTTP/1.1 304", 0), 0u) << again.substr(0, 200);
  const auto jpeg = Get(TilePath("map", TileAt(15, 50, 9), ".jpg"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->status, 200);
  EXPECT_EQ(jpeg->get_header_value("Content-Type"), "image/jpeg");
}

// Yields an empty string both for a file that cannot be opened and for an empty one. Binary mode
// matters, since text mode may alter PNG bytes on some platforms.
std::string ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string text;
  if (f == nullptr) return text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// velkor-render --srs EPSG:3857 and a GetMap of the same extent and size are
// the same image, also where the tool writes an alpha band.
TEST_F(WebMercatorServer, RenderInEpsg3857EqualsTheGetMap) {
  struct Case {
    const char* layer;
    double lon, lat;
    int z;
    int width, height;
  };
  const Case cases[] = {
      {"sat", 4.85, 52.05, 12, 300, 200},  // across the no-data square
      {"map", 15.9, 45.8, 10, 256, 384},
      {"hybrid", 21.0, 52.2, 14, 200, 200},
  };
  host::test::TempDir dir;
  for (const Case& c : cases) {
    const host::MercatorGrid g = GridOf(TileAt(c.lon, c.lat, c.z), 256);
    // Not on the tile grid: a quarter tile in, a tile and a half across.
    const double span = g.maxX - g.minX;
    // Measured in tile spans, the extent is 1 - 1/4 + 1/2 = 1.25 wide and 1/4 + 1 + 1/3, about
    // 1.58, high. With the sizes above, the metres per pixel differ between x and y, which a
    // square tile does not exercise.
    const std::string extent = Metres(g.minX + span / 4) + "," + Metres(g.minY - span / 4) + "," +
                               Metres(g.maxX + span / 2) + "," + Metres(g.maxY + span / 3);
    // Named after the layer, which is different in each case, so no output overwrites another.
    const std::string out = (dir.path() / (std::string(c.layer) + ".png")).string();
    const auto tool = host::test::RunTool(
        {"--layer", c.layer, "--srs", "EPSG:3857", "--extent", extent, "--size",
         std::to_string(c.width) + "x" + std::to_string(c.height), "--out", out, "-q"});
    // Stops before the file is read, since a failed run may have left none.
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const Rgba want = DecodeRgba(ReadFile(out));
    ASSERT_EQ(want.width, c.width) << c.layer;
    const auto map =
        Get("/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=" + std::string(c.layer) +
            "&STYLES=&CRS=EPSG:3857&BBOX=" + extent + "&WIDTH=" + std::to_string(c.width) +
            "&HEIGHT=" + std::to_string(c.height) + "&FORMAT=image/png&TRANSPARENT=TRUE");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->status, 200) << map->body;
    EXPECT_EQ(Differences(DecodeRgba(map->body), want), "") << c.layer;
  }
}

// The added text must begin with an ampersand. Parameters left out of it stay absent from the
// request, which is how the missing-parameter case is made.
std::string WmtsKvp(const std::string& more) {
  return "/wmts?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0" + more;
}

// GetTile by KVP and by REST is the XYZ tile in WebMercatorQuad, and in
// WorldCRS84Quad the GetMap in degrees of the tile's square.
TEST_F(WebMercatorServer, WmtsTilesAreTheXyzTilesAndTheMapsInDegrees) {
  const Tile t = TileAt(12.5, 55.6, 11);
  const auto xyz = Get(TilePath("sat", t));
  ASSERT_TRUE(xyz);
  ASSERT_EQ(xyz->status, 200);
  // WMTS puts the row before the column, the reverse of the XYZ path: this tile is 11/641/1095
  // here and 11/1095/641 there.
  const std::string rc =
      std::to_string(t.z) + "/" + std::to_string(t.y) + "/" + std::to_string(t.x);
  const auto kvp = Get(WmtsKvp(
      "&LAYER=sat&STYLE=default&TILEMATRIXSET=WebMercatorQuad&TILEMATRIX=" + std::to_string(t.z) +
      "&TILEROW=" + std::to_string(t.y) + "&TILECOL=" + std::to_string(t.x) + "&FORMAT=image/png"));
  const auto rest = Get("/wmts/1.0.0/sat/default/WebMercatorQuad/" + rc + ".png");
  ASSERT_TRUE(kvp && rest);
  ASSERT_EQ(kvp->status, 200) << kvp->body;
  ASSERT_EQ(rest->status, 200) << rest->body;
  EXPECT_TRUE(kvp->body == xyz->body);
  EXPECT_TRUE(rest->body == xyz->body);
  EXPECT_EQ(rest->get_header_value("Cache-Control"), "public, max-age=3600");

  // WorldCRS84Quad matrix 9: 1024 x 512 tiles of 180/512 degrees, y from
  // the north.
  const int z = 9, row = 100, col = 550;
  const double span = 180.0 / 512;
  // CRS:84 takes longitude first. The span is 0.3515625 degrees, so the box runs from 13.359375 to
  // 13.7109375 east and from 54.4921875 to 54.84375 north. These values are exact in binary, so
  // rounding cannot separate the two requests.
  const std::string bbox = Metres(-180 + col * span) + "," + Metres(90 - (row + 1) * span) + "," +
                           Metres(-180 + (col + 1) * span) + "," + Metres(90 - row * span);
  const auto degrees =
      Get("/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=map&STYLES=&"
          "CRS=CRS:84&BBOX=" +
          bbox + "&WIDTH=256&HEIGHT=256&FORMAT=image/png&TRANSPARENT=TRUE");
  const auto quad = Get("/wmts/1.0.0/map/default/WorldCRS84Quad/" + std::to_string(z) + "/" +
                        std::to_string(row) + "/" + std::to_string(col) + ".png");
  ASSERT_TRUE(degrees && quad);
  ASSERT_EQ(degrees->status, 200) << degrees->body;
  ASSERT_EQ(quad->status, 200) << quad->body;
  EXPECT_TRUE(quad->body == degrees->body);
}

TEST_F(WebMercatorServer, WmtsRefusesWhatNamesNoTile) {
  // A valid request but for its matrix, row and column, so each case that extends it has a single
  // thing wrong.
  const std::string ok = "&LAYER=sat&STYLE=default&TILEMATRIXSET=WebMercatorQuad&FORMAT=image/png";
  struct Case {
    const char* what;
    std::string target;
    int status;
    const char* code;
    const char* locator;
  };
  // Unknown names answer 400 through KVP but 404 through REST, while an index outside the matrix
  // is 400 in both. Several KVP cases leave out STYLE and still expect the error for another
  // parameter, so a missing style must not be reported in its place.
  const Case cases[] = {
      {"no REQUEST", "/wmts?SERVICE=WMTS", 400, "MissingParameterValue", "REQUEST"},
      {"unknown operation", "/wmts?SERVICE=WMTS&REQUEST=GetFeatureInfo", 501,
       "OperationNotSupported", "REQUEST"},
      {"another service", "/wmts?SERVICE=WMS&REQUEST=GetCapabilities", 400, "InvalidParameterValue",
       "SERVICE"},
      {"no TILEMATRIX", WmtsKvp(ok + "&TILEROW=0&TILECOL=0"), 400, "MissingParameterValue",
       "TILEMATRIX"},
      {"unknown layer",
       WmtsKvp("&LAYER=road&TILEMATRIXSET=WebMercatorQuad&TILEMATRIX=3&TILEROW=0"
               "&TILECOL=0&FORMAT=image/png"),
       400, "InvalidParameterValue", "LAYER"},
      {"unknown style",
       WmtsKvp("&LAYER=sat&STYLE=dark&TILEMATRIXSET=WebMercatorQuad&TILEMATRIX=3"
               "&TILEROW=0&TILECOL=0&FORMAT=image/png"),
       400, "InvalidParameterValue", "STYLE"},
      {"unknown set",
       WmtsKvp("&LAYER=sat&TILEMATRIXSET=GoogleCRS84Quad&TILEMATRIX=3&TILEROW=0"
               "&TILECOL=0&FORMAT=image/png"),
       400, "InvalidParameterValue", "TILEMATRIXSET"},
      {"unknown format",
       WmtsKvp("&LAYER=sat&TILEMATRIXSET=WebMercatorQuad&TILEMATRIX=3&TILEROW=0"
               "&TILECOL=0&FORMAT=image/gif"),
       400, "InvalidParameterValue", "FORMAT"},
      {"matrix beyond the finest", WmtsKvp(ok + "&TILEMATRIX=20&TILEROW=0&TILECOL=0"), 400,
       "InvalidParameterValue", "TILEMATRIX"},
      {"matrix not a number", WmtsKvp(ok + "&TILEMATRIX=z3&TILEROW=0&TILECOL=0"), 400,
       "InvalidParameterValue", "TILEMATRIX"},
      {"row out of range", WmtsKvp(ok + "&TILEMATRIX=3&TILEROW=8&TILECOL=0"), 400, "TileOutOfRange",
       "TILEROW"},
      {"column out of range", WmtsKvp(ok + "&TILEMATRIX=3&TILEROW=0&TILECOL=8"), 400,
       "TileOutOfRange", "TILECOL"},
      {"negative row", WmtsKvp(ok + "&TILEMATRIX=3&TILEROW=-1&TILECOL=0"), 400, "TileOutOfRange",
       "TILEROW"},
      {"CRS84 column beyond 2 x 2^z",
       WmtsKvp("&LAYER=sat&TILEMATRIXSET=WorldCRS84Quad&TILEMATRIX=3&TILEROW=0&TILECOL=16"
               "&FORMAT=image/png"),
       400, "TileOutOfRange", "TILECOL"},
      {"REST row out of range", "/wmts/1.0.0/sat/default/WebMercatorQuad/3/8/0.png", 400,
       "TileOutOfRange", "TILEROW"},
      {"REST unknown layer", "/wmts/1.0.0/road/default/WebMercatorQuad/3/0/0.png", 404,
       "InvalidParameterValue", "LAYER"},
      {"REST unknown format", "/wmts/1.0.0/sat/default/WebMercatorQuad/3/0/0.gif", 404,
       "InvalidParameterValue", "FORMAT"},
      {"REST too short", "/wmts/1.0.0/sat/default/WebMercatorQuad/3/0.png", 404,
       "InvalidParameterValue", ""},
  };
  for (const Case& c : cases) {
    const auto res = Get(c.target);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    EXPECT_NE(res->body.find(std::string("exceptionCode=\"") + c.code + "\""), std::string::npos)
        << c.what << ": " << res->body;
    // An empty locator in the table means that the reply's locator is not checked.
    if (*c.locator != 0) {
      EXPECT_NE(res->body.find(std::string("locator=\"") + c.locator + "\""), std::string::npos)
          << c.what << ": " << res->body;
    }
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << c.what;
  }
}

TEST_F(WebMercatorServer, WmtsCapabilitiesByKvpAndRest) {
  const auto kvp = Get("/wmts?SERVICE=WMTS&REQUEST=GetCapabilities");
  const auto rest = Get("/wmts/1.0.0/WMTSCapabilities.xml");
  ASSERT_TRUE(kvp && rest);
  ASSERT_EQ(kvp->status, 200);
  ASSERT_EQ(rest->status, 200);
  EXPECT_EQ(kvp->body, rest->body);
  const std::string& doc = rest->body;
  // The sets' exact extents: a client's raster is then exactly the matrices.
  EXPECT_NE(doc.find("<ows:LowerCorner>-20037508.342789244 -20037508.342789244</ows:LowerCorner>"),
            std::string::npos);
  EXPECT_NE(doc.find("<TopLeftCorner>-20037508.342789244 20037508.342789244</TopLeftCorner>"),
            std::string::npos);
  // Matrix 19 has pixels of 40075016.69 / (256 * 2^19), about 0.298582 m. Divided by the standard
  // 0.28 mm pixel, that gives 1066.3648.
  EXPECT_NE(doc.find("<ows:Identifier>19</ows:Identifier><ScaleDenominator>"
                     "1066.364791924892</ScaleDenominator>"),
            std::string::npos);
  // Only the degree set has matrices twice as wide as high; this is its matrix 1, with 2 * 2^1
  // columns and 2^1 rows.
  EXPECT_NE(doc.find("<MatrixWidth>4</MatrixWidth><MatrixHeight>2</MatrixHeight>"),
            std::string::npos);
  // The placeholders are literal text for the client to fill in, while layer, host and port are
  // already resolved.
  EXPECT_NE(doc.find("template=\"http://127.0.0.1:" + std::to_string(server_->port()) +
                     "/wmts/1.0.0/hybrid/{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/"
                     "{TileCol}.png\""),
            std::string::npos);
}

}  // namespace
}  // namespace velkor::serve::test
