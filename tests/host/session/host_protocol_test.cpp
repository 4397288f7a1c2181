// The tool plays the host's part faithfully: seen from inside a plug-in that
// spoils every lent buffer as soon as it may.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <stdlib.h>

#include "host/codecs/png_codec.h"
#include "host/session/plugin_loader.h"
#include "host/session/rectangle_render.h"
#include "host/sources/synthetic_tile_service.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace velkor::host::test {
namespace {

std::map<std::string, std::string> ReadReport(const std::filesystem::path& path) {
  std::map<std::string, std::string> report;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

TEST(HostProtocol, CopiesWhatIsLentAndCompletesFromTheDownloadThread) {
  TempDir dir;
  const std::string report = (dir / "report.txt").string();
  setenv("VELKOR_FAKE_PLUGIN_REPORT", report.c_str(), 1);
  const ToolRun run =
      RunTool({"--layer", "map", "--bbox", "15,45,15.1,45.1", "--size", "20x10", "--zoom", "15",
               "--plugin", VELKOR_FAKE_PLUGIN, "--out", (dir / "out.png").string()});
  unsetenv("VELKOR_FAKE_PLUGIN_REPORT");
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // The URLs were fetched after the plug-in had overwritten its texts, so the
  // tool fetched from its own copies; the records came back in URL order,
  // decoded tiles first; the completion ran on another thread than the
  // request, with the head the host had sent.
  const auto facts = ReadReport(report);
  EXPECT_EQ(facts.at("completion_status"), "0");
  EXPECT_EQ(facts.at("completion_on_request_thread"), "0");
  EXPECT_EQ(facts.at("completion_inside_download_callback"), "0");
  EXPECT_EQ(facts.at("head_kept"), "1");
  EXPECT_EQ(facts.at("records_in_url_order"), "1");

  // The image the plug-in spoiled after EventCallback arrives intact.
  std::ifstream in(dir / "out.png", std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodePng(png.data(), png.size(), image, error)) << error;
  ASSERT_EQ(image.pixels.size(), 20u * 10 * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    ASSERT_EQ(image.pixels[i], i % 251) << "byte " << i;
  }
}

// The renderer in process, with the batch on a thread of its own or on the
// caller's: either way the completion comes after DataRequest has returned,
// with the head and the records in order, and the image arrives intact.
TEST(HostProtocol, TheBatchOnEitherThreadKeepsTheProtocol) {
  struct Case {
    bool batchOnCaller;
    const char* onRequestThread;
  };
  const Case cases[] = {{false, "0"}, {true, "1"}};
  host::PluginLibrary plugin;
  ASSERT_TRUE(plugin.Load(VELKOR_FAKE_PLUGIN)) << plugin.error();
  SyntheticTileSource source;
  const RectangleRenderer renderer(plugin, source);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batchOnCaller ? "batch on the caller" : "batch on its own thread");
    TempDir dir;
    const std::string report = (dir / "report.txt").string();
    setenv("VELKOR_FAKE_PLUGIN_REPORT", report.c_str(), 1);
    RectangleRequest request;
    request.zoom = 15;
    request.centres = {15.0, 45.0, 15.1, 45.1};
    request.width = 20;
    request.height = 10;
    request.alpha = false;
    request.batchOnCaller = c.batchOnCaller;
    const RectangleImage image = renderer.Render(request);
    unsetenv("VELKOR_FAKE_PLUGIN_REPORT");

    const auto facts = ReadReport(report);
    ASSERT_EQ(facts.count("completion_status"), 1u);
    EXPECT_EQ(facts.at("completion_status"), "0");
    EXPECT_EQ(facts.at("completion_on_request_thread"), c.onRequestThread);
    EXPECT_EQ(facts.at("completion_inside_download_callback"), "0");
    EXPECT_EQ(facts.at("head_kept"), "1");
    EXPECT_EQ(facts.at("records_in_url_order"), "1");
    ASSERT_TRUE(image.outcome.hasImage);
    ASSERT_EQ(image.outcome.pixels.size(), 20u * 10 * 3);
    for (std::size_t i = 0; i < image.outcome.pixels.size(); ++i) {
      ASSERT_EQ(image.outcome.pixels[i], i % 251) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace velkor::host::test
