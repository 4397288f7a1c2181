// The tool's options for real work, through the real binary and plug-in:
// edges as GIS tools give them, a resolution in place of a size, the zoom
// that fits the tile cap, the URL list, version, progress and stage times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/codecs/png_codec.h"
#include "temp_dir.h"
#include "tile_server.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

// 3 x 3 tiles at zoom 14, as in the other tool tests.
constexpr const char* kBbox = "5.50,52.35,5.56,52.39";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The six numbers of a world file.
std::vector<double> WorldFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<double> v(6);
  for (double& x : v) in >> x;
  EXPECT_TRUE(in) << path;
  return v;
}

host::DecodedImage ReadPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const host::Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  host::DecodedImage image;
  std::string error;
  EXPECT_TRUE(host::DecodePng(png.data(), png.size(), image, error)) << path << ": " << error;
  return image;
}

class RenderOptions : public ::testing::Test {
 protected:
  std::string Out(const std::string& name) const { return (dir_ / name.c_str()).string(); }
  host::test::TempDir dir_;
};

// The image's corners, as a GIS computes them from the world file (half a
// pixel out from the first and the last centre), lie on the extent given,
// and the extent's render is the --bbox render of the centres it names.
TEST_F(RenderOptions, ExtentPutsTheImageCornersOnTheEdges) {
  const host::test::ToolRun run =
      host::test::RunTool({"--layer", "map", "--extent", "5.5,52.35,5.56,52.39", "--size", "60x40",
                           "--zoom", "14", "--out", Out("extent.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<double> w = WorldFile(dir_ / "extent.pgw");
  EXPECT_NEAR(w[0], 0.06 / 60, 1e-15);
  EXPECT_NEAR(w[3], -0.04 / 40, 1e-15);
  EXPECT_NEAR(w[4] - w[0] / 2, 5.5, 1e-12);
  EXPECT_NEAR(w[5] - w[3] / 2, 52.39, 1e-12);
  EXPECT_NEAR(w[4] - w[0] / 2 + 60 * w[0], 5.56, 1e-12);
  EXPECT_NEAR(w[5] - w[3] / 2 + 40 * w[3], 52.35, 1e-12);

  // GDAL, reading the PNG with its world file, puts the corners there too.
  const host::test::ToolRun info = host::test::RunProgram({"gdalinfo", "-json", Out("extent.png")});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  for (const auto& [corner, lon, lat] :
       {std::tuple{"upperLeft", 5.5, 52.39}, std::tuple{"lowerRight", 5.56, 52.35}}) {
    std::smatch m;
    const std::string number = "(-?[0-9.eE+-]+)";
    ASSERT_TRUE(std::regex_search(info.out, m,
                                  std::regex(std::string("\"") + corner + "\":\\s*\\[\\s*" +
                                             number + ",\\s*" + number + "\\s*\\]")))
        << info.out;
    EXPECT_NEAR(std::stod(m[1]), lon, 1e-12) << corner;
    EXPECT_NEAR(std::stod(m[2]), lat, 1e-12) << corner;
  }

  // The same centres given as --bbox: the same image.
  std::ostringstream bbox;
  bbox.precision(17);
  bbox << w[4] << ',' << w[5] + 39 * w[3] << ',' << w[4] + 59 * w[0] << ',' << w[5];
  const host::test::ToolRun centres =
      host::test::RunTool({"--layer", "map", "--bbox", bbox.str(), "--size", "60x40", "--zoom",
                           "14", "--out", Out("bbox.png")});
  ASSERT_EQ(centres.exitCode, 0) << centres.err;
  EXPECT_EQ(ReadPng(dir_ / "extent.png").pixels, ReadPng(dir_ / "bbox.png").pixels);
}

// --resolution as gdal's -tr: one value for both axes or X,Y; with --extent
// the pixels tile the edges, with --bbox they run from centre to centre.
TEST_F(RenderOptions, ResolutionGivesTheSize) {
  struct Case {
    const char* rectOption;
    const char* resolution;
    int width, height;
  } cases[] = {
      {"--extent", "0.001", 60, 40},
      {"--extent", "0.002,0.001", 30, 40},
      {"--bbox", "0.001", 61, 41},
  };
  for (const Case& c : cases) {
    const host::test::ToolRun run =
        host::test::RunTool({"--layer", "map", c.rectOption, kBbox, "--resolution", c.resolution,
                             "--zoom", "14", "--out", Out("r.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const host::DecodedImage image = ReadPng(dir_ / "r.png");
    EXPECT_EQ(image.width, c.width) << c.rectOption << " " << c.resolution;
    EXPECT_EQ(image.height, c.height) << c.rectOption << " " << c.resolution;
  }
}

// The best zoom for 600 x 400 pixels over this rectangle is 14 (9 tiles); a
// cap of 4 tiles makes the tool take the finest zoom within it and say so,
// and the render succeeds.
TEST_F(RenderOptions, AutomaticZoomFitsTheTileCap) {
  const std::vector<std::string> base = {"--layer", "sat",     "--bbox", kBbox,
                                         "--size",  "600x400", "--out",  Out("z.png")};
  const host::test::ToolRun best = host::test::RunTool(base);
  ASSERT_EQ(best.exitCode, 0) << best.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(best.out, m, std::regex("^zoom (\\d+): "))) << best.out;
  const int bestZoom = std::stoi(m[1]);

  std::vector<std::string> capped = base;
  capped.insert(capped.end(), {"--max-tiles", "4"});
  const host::test::ToolRun run = host::test::RunTool(capped);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(std::regex_search(
      run.out, m,
      std::regex("^zoom (\\d+): .*; zoom (\\d+) suits it better but needs (\\d+) tiles, more "
                 "than 4 \\(--max-tiles\\)")))
      << run.out;
  EXPECT_LT(std::stoi(m[1]), bestZoom);
  EXPECT_EQ(std::stoi(m[2]), bestZoom);
  EXPECT_GT(std::stoi(m[3]), 4);

  // One zoom finer than the one taken is refused by the same cap.
  std::vector<std::string> finer = base;
  finer.insert(finer.end(), {"--max-tiles", "4", "--zoom", std::to_string(std::stoi(m[1]) + 1)});
  EXPECT_EQ(host::test::RunTool(finer).exitCode, 4);
}

// In strips the cap holds for each strip at the zoom taken, also where the
// strips of a coarser zoom cut its tile rows otherwise than those of the
// best zoom: the URL list, which applies the cap strip by strip, goes
// through at every cap.
TEST_F(RenderOptions, AutomaticZoomFitsTheTileCapOfEveryStrip) {
  for (const char* cap : {"2", "6", "12"}) {
    SCOPED_TRACE(cap);
    const host::test::ToolRun run =
        host::test::RunTool({"--layer", "map", "--extent", "14.0,49.9,14.6,50.2", "--size",
                             "6000x3000", "--max-memory", "64", "--max-tiles", cap, "--list-urls"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(std::string(" tiles a strip, more than ") + cap + " (--max-tiles)"),
              std::string::npos)
        << run.err;
  }
}

// --list-urls names exactly the tiles a render fetches, each once, and
// fetches nothing itself.
TEST_F(RenderOptions, ListUrlsNamesWhatTheRenderFetches) {
  host::test::TileServer server;
  const std::vector<std::string> http = {"--source",       "http",   "--connect-to",
                                         server.Address(), "--jobs", "4"};
  std::vector<std::string> list = {"--layer", "hybrid", "--bbox", kBbox,        "--size",
                                   "64x48",   "--zoom", "14",     "--list-urls"};
  list.insert(list.end(), http.begin(), http.end());
  const host::test::ToolRun listed = host::test::RunTool(list);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(server.RequestCount(), 0);
  EXPECT_TRUE(listed.err.empty()) << listed.err;
  const std::vector<std::string> urls = Lines(listed.out);
  ASSERT_EQ(urls.size(), 9u) << listed.out;
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), urls.size());
  for (const std::string& url : urls) {
    EXPECT_TRUE(
        std::regex_match(url, std::regex("http://tile[1-4]\\.velkor\\.example/\\?x1=-?[0-9]+"
                                         "&y1=[0-9]+&z=2048&s=2&l=1")))
        << url;
  }

  std::vector<std::string> render = {"--layer", "hybrid",     "--bbox",    kBbox,
                                     "--size",  "64x48",      "--zoom",    "14",
                                     "--out",   Out("h.png"), "--verbose", "-q"};
  render.insert(render.end(), http.begin(), http.end());
  const host::test::ToolRun rendered = host::test::RunTool(render);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  EXPECT_EQ(server.RequestCount(), 9);
  std::vector<std::string> fetched;
  for (const std::string& line : Lines(rendered.err)) {
    if (line.rfind("fetched ", 0) == 0) fetched.push_back(line.substr(8));
  }
  EXPECT_EQ(fetched, urls);
  EXPECT_TRUE(std::regex_search(rendered.err,
                                std::regex("stages: download [0-9.]+ s, decode [0-9.]+ s, compose "
                                           "[0-9.]+ s, encode [0-9.]+ s, write [0-9.]+ s")))
      << rendered.err;
}

// Off a terminal the progress is a plain line at every tenth; -q hides it
// and nothing else.
TEST_F(RenderOptions, PlainProgressOffATerminalAndQuietHidesOnlyIt) {
  const std::vector<std::string> args = {"--layer", "sat",    "--bbox", kBbox,   "--size",
                                         "64x48",   "--zoom", "14",     "--out", Out("p.png")};
  const host::test::ToolRun run = host::test::RunTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 9u) << run.err;  // 9 tiles: every one crosses a tenth
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("tiles [1-9]/9 \\(\\d+ %\\) .*")))
        << lines[i];
  }
  EXPECT_NE(lines.back().find("9/9 (100 %)"), std::string::npos) << lines.back();
  EXPECT_EQ(run.err.find('\r'), std::string::npos);

  std::vector<std::string> quietArgs = args;
  quietArgs.push_back("-q");
  const host::test::ToolRun quiet = host::test::RunTool(quietArgs);
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  EXPECT_EQ(quiet.out, run.out);
  EXPECT_NE(quiet.out.find("wrote "), std::string::npos) << quiet.out;
}

TEST_F(RenderOptions, VersionNamesTheToolAndThePlugin) {
  const host::test::ToolRun run = host::test::RunTool({"--version"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("^velkor-render [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.out;
  for (const char* field : {"type         DataPlugin", "short name   Dastel Data Plugin",
                            "long name    Dastel Data Plugin for Quelmar"}) {
    EXPECT_NE(run.out.find(field), std::string::npos) << field << "\n" << run.out;
  }
  const host::test::ToolRun missing =
      host::test::RunTool({"--version", "--plugin", "/nonexistent/libX.so"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_NE(missing.err.find("cannot load the plug-in"), std::string::npos) << missing.err;
}

// An output folder that is missing or not writable fails at once: the tile
// server sees no request.
TEST_F(RenderOptions, OutputFolderIsCheckedBeforeAnyDownload) {
  std::filesystem::create_directory(dir_ / "locked");
  std::filesystem::permissions(
      dir_ / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::ofstream(dir_ / "file") << "x";
  const bool root = access((dir_ / "locked").c_str(), W_OK) == 0;  // root writes anywhere
  struct Case {
    std::string out;
    const char* message;
  } cases[] = {
      {Out("no-such-folder/x.png"), "does not exist"},
      {Out("file/x.png"), "is not a folder"},
      {Out("locked/x.png"), "is not writable"},
  };
  for (const Case& c : cases) {
    if (root && std::string(c.message) == "is not writable") continue;
    host::test::TileServer server;
    const host::test::ToolRun run =
        host::test::RunTool({"--layer", "map", "--bbox", kBbox, "--size", "8x8", "--zoom", "14",
                             "--out", c.out, "--source", "http", "--connect-to", server.Address()});
    EXPECT_EQ(run.exitCode, 7) << c.out;
    EXPECT_NE(run.err.find("cannot write " + c.out + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(server.RequestCount(), 0) << c.out;
  }
  std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace velkor::render::test
