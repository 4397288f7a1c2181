// velkor-render's outputs as GDAL opens them: the format of the extension or
// of --format, georeferenced in place as EPSG:4326, with the plug-in's alpha
// over the tiles without data; and a render in strips against the
// one-request render of the same image.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geodesy/geo_to_utm.h"
#include "raster_file.h"
#include "host/sources/synthetic_tile_service.h"
#include "temp_dir.h"
#include "tile_server.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

// 3 x 3 tiles at zoom 14, all with imagery.
constexpr const char* kFullBbox = "5.50,52.35,5.56,52.39";
// Across the western edge of the synthetic source's no-data square, whose
// tiles are the provider's placeholder files.
constexpr const char* kEdgeBbox = "4.80,52.20,4.95,52.30";
constexpr double kEdge[4] = {4.80, 52.20, 4.95, 52.30};

bool Exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

class Outputs : public ::testing::Test {
 protected:
  host::test::ToolRun Render(const std::string& layer, const char* bbox, const std::string& size,
                             const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--layer", layer, "--bbox", bbox,
                                     "--size",  size,  "--out",  (dir_ / out.c_str()).string()};
    args.insert(args.end(), more.begin(), more.end());
    return host::test::RunTool(args);
  }

  host::test::TempDir dir_;
};

// Pixel (0, 0) is centred on (west, north): the outer edges lie half a
// pixel further out, and gdalinfo's corners are those edges.
void ExpectCornersOf(const RasterFile& r, double west, double south, double east, double north) {
  ASSERT_TRUE(r.hasGeoTransform);
  const double dx = (east - west) / (r.width - 1), dy = (north - south) / (r.height - 1);
  EXPECT_DOUBLE_EQ(r.geoTransform[0], west - dx / 2);
  EXPECT_DOUBLE_EQ(r.geoTransform[1], dx);
  EXPECT_EQ(r.geoTransform[2], 0.0);
  EXPECT_DOUBLE_EQ(r.geoTransform[3], north + dy / 2);
  EXPECT_EQ(r.geoTransform[4], 0.0);
  EXPECT_DOUBLE_EQ(r.geoTransform[5], -dy);
  EXPECT_NEAR(r.geoTransform[0] + r.width * r.geoTransform[1], east + dx / 2, 1e-12);
  EXPECT_NEAR(r.geoTransform[3] + r.height * r.geoTransform[5], south - dy / 2, 1e-12);
}

TEST_F(Outputs, GeoTiffIsTiledDeflateWgs84AndRgbWhereEveryTileHasData) {
  const host::test::ToolRun run = Render("sat", kFullBbox, "300x200", "full.tif", {"--zoom", "14"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RasterFile r = ReadRaster(dir_ / "full.tif");
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.driver, "GTiff");
  EXPECT_EQ(r.srsAuthority, "EPSG:4326");
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 200);
  EXPECT_EQ(r.blockWidth, 256);
  EXPECT_EQ(r.blockHeight, 256);
  EXPECT_EQ(r.imageStructure.at("COMPRESSION"), "DEFLATE");
  EXPECT_EQ(r.colourInterp, (std::vector<std::string>{"Red", "Green", "Blue"}));
  ExpectCornersOf(r, 5.50, 52.35, 5.56, 52.39);
  // The keys alone: no sidecar file stands in for them.
  EXPECT_EQ(r.files, std::vector<std::string>{"full.tif"});
}

struct FormatCase {
  const char* file;
  const char* driver;
  const char* worldFile;  // "" for none
  int bands;
};

class EachFormat : public Outputs, public ::testing::WithParamInterface<FormatCase> {};

// Each format opens in place as EPSG:4326 at the same corners; PNG and JPEG
// by their world file and GDAL's .aux.xml. JPEG holds no alpha and says so.
TEST_P(EachFormat, OpensInPlaceAsWgs84) {
  const FormatCase& c = GetParam();
  const host::test::ToolRun run = Render("map", kEdgeBbox, "96x64", c.file, {"--zoom", "13"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RasterFile r = ReadRaster(dir_ / c.file);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.driver, c.driver);
  EXPECT_EQ(r.srsAuthority, "EPSG:4326");
  EXPECT_EQ(static_cast<int>(r.bands.size()), c.bands);
  ExpectCornersOf(r, kEdge[0], kEdge[1], kEdge[2], kEdge[3]);
  if (c.bands == 4) {
    EXPECT_EQ(r.colourInterp.back(), "Alpha");
  }

  if (*c.worldFile != 0) {
    // The world file names the centre of pixel (0, 0), to the last bit.
    std::ifstream world(dir_ / c.worldFile);
    double v[6] = {};
    for (double& x : v) world >> x;
    ASSERT_TRUE(world) << c.worldFile << ": six numbers";
    EXPECT_EQ(v[0], (kEdge[2] - kEdge[0]) / 95);
    EXPECT_EQ(v[3], -(kEdge[3] - kEdge[1]) / 63);
    EXPECT_EQ(v[4], kEdge[0]);
    EXPECT_EQ(v[5], kEdge[3]);
    EXPECT_TRUE(Exists(dir_.path() / (std::string(c.file) + ".aux.xml")));
  }
  const bool saysNoAlpha = run.err.find("holds no alpha") != std::string::npos;
  EXPECT_EQ(saysNoAlpha, c.bands == 3) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, EachFormat,
                         ::testing::Values(FormatCase{"edge.tif", "GTiff", "", 4},
                                           FormatCase{"edge.tiff", "GTiff", "", 4},
                                           FormatCase{"edge.png", "PNG", "edge.pgw", 4},
                                           FormatCase{"edge.jpg", "JPEG", "edge.jgw", 3},
                                           FormatCase{"edge.JPEG", "JPEG", "edge.jgw", 3}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           for (char& c : name) c = std::isalnum(c) ? c : '_';
                           return name;
                         });

// Whether the tile of `span` metres whose lower-left corner is (e, n) has
// no data.
using NoDataTile = std::function<bool(double e, double n)>;

// Which kind of tile holds a point: 1 no data, 0 imagery, -1 too near a
// tile edge to say what the bilinear blend of neighbours gives.
int TileKindAround(double lon, double lat, double span, const NoDataTile& noData) {
  const double margin = 2 * span / 256;
  const UtmPoint p = GeoToUtm(lon, lat, 33);
  int kinds = 0;
  for (double de : {-margin, margin}) {
    for (double dn : {-margin, margin}) {
      const double e = std::floor((p.easting + de) / span) * span;
      const double n = std::floor((p.northing + dn) / span) * span;
      kinds |= noData(e, n) ? 2 : 1;
    }
  }
  return kinds == 2 ? 1 : kinds == 1 ? 0 : -1;
}

// The synthetic source's placeholders: tiles whose centre lies in its
// no-data square.
bool PlaceholderTile(double e, double n, double span) {
  const double ce = e + span / 2, cn = n + span / 2;
  return ce >= host::kNoDataArea.west && ce < host::kNoDataArea.east &&
         cn >= host::kNoDataArea.south && cn < host::kNoDataArea.north;
}

struct AlphaCount {
  std::size_t clear = 0, opaque = 0, between = 0;
};

// Alpha 0 over tiles without data (and white there), 255 over tiles with
// it, pixel by pixel of an image of `bbox`.
AlphaCount CheckAlpha(const RasterFile& r, const double bbox[4], double span,
                      const NoDataTile& noData) {
  AlphaCount count;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * r.width + x;
      const double lon = bbox[0] + x * (bbox[2] - bbox[0]) / (r.width - 1);
      const double lat = bbox[3] - y * (bbox[3] - bbox[1]) / (r.height - 1);
      const int kind = TileKindAround(lon, lat, span, noData);
      const std::uint8_t alpha = r.bands[3][i];
      if (kind == 1) {
        EXPECT_EQ(alpha, 0) << "pixel " << x << "," << y << " over a tile without data";
        EXPECT_EQ(r.bands[0][i] & r.bands[1][i] & r.bands[2][i], 255) << "white there";
        if (alpha != 0) return count;
        ++count.clear;
      } else if (kind == 0) {
        EXPECT_EQ(alpha, 255) << "pixel " << x << "," << y << " over imagery";
        if (alpha != 255) return count;
        ++count.opaque;
      }
      count.between += alpha != 0 && alpha != 255;
    }
  }
  return count;
}

// The alpha comes from the plug-in's own blend of tiles that are 0 where
// the plug-in painted a placeholder white and 255 elsewhere.
TEST_F(Outputs, AlphaIsZeroOverPlaceholderTilesAndOpaqueAwayFromThem) {
  const host::test::ToolRun run = Render("sat", kEdgeBbox, "160x120", "edge.tif", {"--zoom", "13"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RasterFile r = ReadRaster(dir_ / "edge.tif");
  ASSERT_TRUE(r.opened);
  ASSERT_EQ(r.bands.size(), 4u);
  constexpr double kSpan = 5120;  // zoom 13
  const AlphaCount count =
      CheckAlpha(r, kEdge, kSpan, [](double e, double n) { return PlaceholderTile(e, n, kSpan); });
  // Both kinds in good number, and the blend at their seam.
  EXPECT_GT(count.clear, 1000u);
  EXPECT_GT(count.opaque, 1000u);
  EXPECT_GT(count.between, 0u);
}

// A tile the server does not have (404) is missing: white for the plug-in,
// alpha 0 in the image.
TEST_F(Outputs, AlphaIsZeroOverAMissingTile) {
  host::test::TileServer server;
  const std::vector<std::string> http = {"--source", "http", "--connect-to", server.Address(),
                                         "--jobs",   "4",    "--zoom",       "14"};
  std::vector<std::string> list = http;
  list.push_back("--list-urls");
  const host::test::ToolRun listed = Render("map", kFullBbox, "300x200", "m.tif", list);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> urls = LinesStartingWith(listed.out, "");
  ASSERT_EQ(urls.size(), 9u) << listed.out;
  const std::string& gone = urls[4];  // the middle one of 3 x 3
  server.Inject(host::test::Fault::NotFound, gone);
  const double e = std::stod(gone.substr(gone.find("x1=") + 3));
  const double n = std::stod(gone.substr(gone.find("y1=") + 3));

  const host::test::ToolRun run = Render("map", kFullBbox, "300x200", "m.tif", http);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("1 of 9 tiles is missing (HTTP 404: 1)"), std::string::npos) << run.err;
  const RasterFile r = ReadRaster(dir_ / "m.tif");
  ASSERT_TRUE(r.opened);
  ASSERT_EQ(r.bands.size(), 4u);
  constexpr double kSpan = 2048;  // zoom 14
  const double full[4] = {5.50, 52.35, 5.56, 52.39};
  const AlphaCount count =
      CheckAlpha(r, full, kSpan, [&](double te, double tn) { return te == e && tn == n; });
  EXPECT_GT(count.clear, 1000u);
  EXPECT_GT(count.opaque, 1000u);
}

// --no-alpha leaves the colours as they are and drops the band.
TEST_F(Outputs, NoAlphaWritesTheSameColoursWithoutTheBand) {
  ASSERT_EQ(Render("hybrid", kEdgeBbox, "96x64", "a.tif", {"--zoom", "13"}).exitCode, 0);
  const host::test::ToolRun run =
      Render("hybrid", kEdgeBbox, "96x64", "rgb.tif", {"--zoom", "13", "--no-alpha"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RasterFile withAlpha = ReadRaster(dir_ / "a.tif"), rgb = ReadRaster(dir_ / "rgb.tif");
  ASSERT_EQ(withAlpha.bands.size(), 4u);
  ASSERT_EQ(rgb.bands.size(), 3u);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(withAlpha.bands[b], rgb.bands[b]) << "band " << b + 1;
}

// --co reaches the driver as gdal_translate's -co does, over the defaults.
TEST_F(Outputs, CreationOptionsReachTheDriver) {
  const host::test::ToolRun run = Render(
      "map", kFullBbox, "300x200", "lzw.tif",
      {"--zoom", "14", "--co", "COMPRESS=LZW", "--co", "BLOCKXSIZE=128", "--co", "BLOCKYSIZE=64"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RasterFile r = ReadRaster(dir_ / "lzw.tif");
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.imageStructure.at("COMPRESSION"), "LZW");
  EXPECT_EQ(r.blockWidth, 128);
  EXPECT_EQ(r.blockHeight, 64);

  // One the driver does not know: GDAL's warning, as gdal_translate shows it.
  const host::test::ToolRun unknown = Render("map", kFullBbox, "300x200", "x.tif",
                                             {"--zoom", "14", "--co", "NO_SUCH_OPTION=1", "-q"});
  ASSERT_EQ(unknown.exitCode, 0) << unknown.err;
  EXPECT_EQ(unknown.err,
            "velkor-render: GDAL warning: driver GTiff does not support creation option "
            "NO_SUCH_OPTION\n");
}

// A driver that only copies (COG) gets the image through a stage.
TEST_F(Outputs, FormatNamesAnyDriverThatCreates) {
  const host::test::ToolRun run =
      Render("sat", kEdgeBbox, "96x64", "edge.cog", {"--zoom", "13", "--format", "COG"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RasterFile r = ReadRaster(dir_ / "edge.cog");
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.driver, "GTiff");
  EXPECT_EQ(r.imageStructure.at("LAYOUT"), "COG");
  EXPECT_EQ(r.srsAuthority, "EPSG:4326");
  ExpectCornersOf(r, kEdge[0], kEdge[1], kEdge[2], kEdge[3]);
  EXPECT_EQ(r.bands.size(), 4u);
  // Nothing of the stage is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Strips are requests of their own, on several threads, within a budget
// far below the image; every strip row is a row of the whole image, so
// only a latitude that rounds differently inside a strip moves a byte.
TEST_F(Outputs, StripsMatchTheOneRequestRender) {
  const std::vector<std::string> common = {"--zoom", "12"};
  const host::test::ToolRun whole =
      Render("sat", "4.6,52.0,5.1,52.45", "1100x1300", "whole.tif", common);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.out.find("strips"), std::string::npos) << whole.out;
  std::vector<std::string> stripArgs = common;
  stripArgs.insert(stripArgs.end(), {"--max-memory", "1", "--threads", "3"});
  const host::test::ToolRun strips =
      Render("sat", "4.6,52.0,5.1,52.45", "1100x1300", "strips.tif", stripArgs);
  ASSERT_EQ(strips.exitCode, 0) << strips.err;
  EXPECT_NE(strips.out.find("strips of"), std::string::npos) << strips.out;

  const RasterFile a = ReadRaster(dir_ / "whole.tif"), b = ReadRaster(dir_ / "strips.tif");
  ASSERT_TRUE(a.opened && b.opened);
  ASSERT_EQ(a.bands.size(), 4u);
  ASSERT_EQ(b.bands.size(), 4u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.geoTransform[i], b.geoTransform[i]);
  std::size_t off = 0, total = 0;
  for (std::size_t band = 0; band < 4; ++band) {
    for (std::size_t i = 0; i < a.bands[band].size(); ++i) {
      const int d = std::abs(a.bands[band][i] - b.bands[band][i]);
      ASSERT_LE(d, 1) << "band " << band + 1 << " byte " << i;
      off += d;
    }
    total += a.bands[band].size();
  }
  EXPECT_LE(off * 10000, total) << off << " of " << total << " bytes off by one";
}

// The tool's own GeoTIFF tiles (deflated by the strips, appended with
// libtiff) read back as GDAL's own: the same pixels, edge tiles cut short on
// the right and at the bottom included, with alpha and without, in strips
// and in one request, classic TIFF and BigTIFF, at the default level and
// the fastest. PREDICTOR=2 is outside the tool's layout, so GDAL lays out
// and compresses that file itself.
TEST_F(Outputs, DeflatedTilesReadBackAsGdalsOwnGeoTiff) {
  const struct {
    const char* name;
    std::vector<std::string> more;
  } cases[] = {
      {"strips", {"--max-memory", "1", "--threads", "3"}},
      {"strips-rgb", {"--max-memory", "1", "--threads", "2", "--no-alpha"}},
      {"strips-bigtiff", {"--max-memory", "1", "--threads", "2", "--co", "BIGTIFF=YES"}},
      {"strips-fastest", {"--max-memory", "1", "--threads", "2", "--co", "ZLEVEL=1"}},
      {"one-request", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> more = {"--zoom", "12"};
    more.insert(more.end(), c.more.begin(), c.more.end());
    const std::string ours = std::string(c.name) + ".tif";
    const std::string gdals = std::string(c.name) + "-gdal.tif";
    const host::test::ToolRun run = Render("sat", kEdgeBbox, "700x555", ours, more);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("strips of") != std::string::npos, c.more.size() > 0) << run.out;
    more.insert(more.end(), {"--co", "PREDICTOR=2"});
    ASSERT_EQ(Render("sat", kEdgeBbox, "700x555", gdals, more).exitCode, 0);
    const RasterFile a = ReadRaster(dir_ / ours.c_str()), b = ReadRaster(dir_ / gdals.c_str());
    ASSERT_TRUE(a.opened && b.opened);
    EXPECT_EQ(a.imageStructure.at("COMPRESSION"), "DEFLATE");
    EXPECT_EQ(a.imageStructure.count("PREDICTOR"), 0u);
    EXPECT_EQ(b.imageStructure.at("PREDICTOR"), "2");
    EXPECT_EQ(a.blockWidth, 256);
    EXPECT_EQ(a.blockHeight, 256);
    EXPECT_EQ(a.colourInterp, b.colourInterp);
    EXPECT_EQ(a.srsAuthority, "EPSG:4326");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.geoTransform[i], b.geoTransform[i]);
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (std::size_t band = 0; band < a.bands.size(); ++band) {
      EXPECT_TRUE(a.bands[band] == b.bands[band]) << "band " << band + 1;
    }
  }
}

// A driver that can only copy gets the strips through a temporary GeoTIFF
// (the budget allows no stage in memory) and ends as the one-request file.
TEST_F(Outputs, PngInStripsGoesThroughAStageAndMatches) {
  const std::vector<std::string> common = {"--zoom", "12"};
  ASSERT_EQ(Render("map", "4.6,52.0,5.1,52.45", "700x900", "whole.png", common).exitCode, 0);
  std::vector<std::string> stripArgs = common;
  stripArgs.insert(stripArgs.end(), {"--max-memory", "1", "--threads", "2"});
  std::filesystem::create_directory(dir_.path() / "strips");
  const host::test::ToolRun run =
      Render("map", "4.6,52.0,5.1,52.45", "700x900", "strips/s.png", stripArgs);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("strips of"), std::string::npos) << run.out;
  // The PNG, its world file and GDAL's .aux.xml; the stage is gone.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "strips")) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"s.png", "s.pgw", "s.png.aux.xml"}));

  const RasterFile a = ReadRaster(dir_ / "whole.png"), b = ReadRaster(dir_.path() / "strips/s.png");
  ASSERT_TRUE(a.opened && b.opened);
  EXPECT_EQ(b.driver, "PNG");
  EXPECT_EQ(b.srsAuthority, "EPSG:4326");
  ASSERT_EQ(a.bands.size(), b.bands.size());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.geoTransform[i], b.geoTransform[i]);
  std::size_t off = 0, total = 0;
  for (std::size_t band = 0; band < a.bands.size(); ++band) {
    for (std::size_t i = 0; i < a.bands[band].size(); ++i) {
      const int d = std::abs(a.bands[band][i] - b.bands[band][i]);
      ASSERT_LE(d, 1) << "band " << band + 1 << " byte " << i;
      off += d;
    }
    total += a.bands[band].size();
  }
  EXPECT_LE(off * 10000, total);
}

// The tool's own PNG encoder against GDAL's driver (which writes the file
// when any other creation option is given): the same pixels, alpha band
// included, the same georeferencing beside them, and a file about as large
// at the same ZLEVEL; a higher ZLEVEL gives no larger file.
TEST_F(Outputs, PngZlevelKeepsThePixelsOfGdalsDriver) {
  const std::vector<std::string> common = {"--zoom", "13", "--source", "synthetic:photo"};
  const auto render = [&](const std::string& out, std::vector<std::string> co) {
    std::vector<std::string> args = common;
    for (const std::string& option : co) args.insert(args.end(), {"--co", option});
    const host::test::ToolRun run = Render("sat", kEdgeBbox, "300x200", out, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadRaster(dir_ / out.c_str());
  };
  const RasterFile gdal = render("gdal.png", {"TITLE=map"});
  ASSERT_TRUE(gdal.opened);
  ASSERT_EQ(gdal.bands.size(), 4u);  // the placeholders leave no data
  const auto size = [&](const char* name) { return std::filesystem::file_size(dir_ / name); };
  for (const auto& [name, co] : {std::pair<const char*, std::vector<std::string>>{"own.png", {}},
                                 {"fast.png", {"ZLEVEL=1"}},
                                 {"small.png", {"ZLEVEL=9"}}}) {
    SCOPED_TRACE(name);
    const RasterFile own = render(name, co);
    ASSERT_TRUE(own.opened);
    EXPECT_EQ(own.driver, "PNG");
    EXPECT_EQ(own.bands, gdal.bands);
    EXPECT_EQ(own.colourInterp, gdal.colourInterp);
    EXPECT_EQ(own.srsAuthority, "EPSG:4326");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(own.geoTransform[i], gdal.geoTransform[i]);
  }
  EXPECT_LE(size("own.png"), size("gdal.png") * 115 / 100);
  EXPECT_GE(size("own.png"), size("gdal.png") * 85 / 100);
  EXPECT_LE(size("small.png"), size("own.png"));
  EXPECT_LE(size("own.png"), size("fast.png"));
  for (const char* sidecar : {"own.pgw", "own.png.aux.xml"}) EXPECT_TRUE(Exists(dir_ / sidecar));
}

// --list-urls names every strip's tiles, each once: what the strips fetch.
TEST_F(Outputs, ListedUrlsAreThoseTheStripsFetch) {
  const std::vector<std::string> strips = {"--zoom", "12", "--max-memory", "1", "--verbose"};
  const host::test::ToolRun rendered =
      Render("map", "4.6,52.0,5.1,52.45", "600x900", "s.tif", strips);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  ASSERT_NE(rendered.out.find("strips of"), std::string::npos) << rendered.out;
  const std::vector<std::string> fetched = LinesStartingWith(rendered.err, "fetched ");

  std::vector<std::string> list = strips;
  list.push_back("--list-urls");
  const host::test::ToolRun listed = Render("map", "4.6,52.0,5.1,52.45", "600x900", "s.tif", list);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> urls = LinesStartingWith(listed.out, "");
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), urls.size()) << "each once";
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()),
            std::set<std::string>(fetched.begin(), fetched.end()));
  // Strips share their edge tiles, fetched once and named once.
  EXPECT_EQ(fetched.size(), urls.size());
}

}  // namespace
}  // namespace velkor::render::test
