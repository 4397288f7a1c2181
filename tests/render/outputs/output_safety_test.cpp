// What velkor-render leaves at the output's names when it does not finish:
// a creation the driver refuses, an interrupt, a sidecar that cannot go in
// place, a full file system. What the user had there is as it was, byte for
// byte, and nothing else is left in the folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tile_server.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

namespace fs = std::filesystem;

// 3 x 3 tiles at zoom 14, all with imagery.
constexpr const char* kFullBbox = "5.50,52.35,5.56,52.39";
// Across the synthetic source's no-data square: an alpha band.
constexpr const char* kEdgeBbox = "4.80,52.20,4.95,52.30";

// Every entry of a folder: a file's bytes, or "<folder>".
using Listing = std::map<std::string, std::string>;

Listing List(const fs::path& folder) {
  Listing listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string content = "<folder>";
    if (!entry.is_directory()) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    listing[entry.path().filename().string()] = content;
  }
  return listing;
}

void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An earlier output and its sidecars, each with its own text.
void PutEarlierOutput(const fs::path& folder, const std::string& name) {
  Put(folder / name, "the user's " + name);
  Put(folder / (name + ".aux.xml"), "the user's " + name + ".aux.xml");
  const std::string stem = name.substr(0, name.find_last_of('.'));
  if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
    Put(folder / (stem + ".pgw"), "the user's " + stem + ".pgw");
  }
}

std::vector<std::string> RenderArgs(const fs::path& out, const char* bbox, const char* size,
                                    std::vector<std::string> more) {
  std::vector<std::string> args = {"--layer", "sat", "--bbox", bbox,
                                   "--size",  size,  "--out",  out.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct RefusedCase {
  const char* name;
  const char* out;
  bool outIsFolder;  // an empty folder at the output's name, else an earlier output
  std::vector<std::string> options;
  const char* message;  // part of stderr
};

const RefusedCase kRefusedCases[] = {
    // JPEG-compressed YCbCr takes three bands; the image has four.
    {"ycbcr_on_four_bands",
     "old.tif",
     false,
     {"--zoom", "13", "--co", "PHOTOMETRIC=YCBCR", "--co", "COMPRESS=JPEG"},
     "cannot create"},
    {"vrt_takes_no_pixels", "old.vrt", false, {"--zoom", "13", "--format", "VRT"}, "old.vrt"},
    {"png_over_earlier_png", "old.png", false, {"--zoom", "13", "--co", "ZLEVEL=x"}, "ZLEVEL"},
    {"empty_folder_as_out", "old.tif", true, {"--zoom", "13"}, "old.tif: it is a folder"},
};

class RefusedOutput : public ::testing::TestWithParam<RefusedCase> {
 protected:
  host::test::TempDir dir_;
};

TEST_P(RefusedOutput, LeavesWhatWasThere) {
  const RefusedCase& c = GetParam();
  if (c.outIsFolder) {
    fs::create_directory(dir_ / c.out);
  } else {
    PutEarlierOutput(dir_.path(), c.out);
  }
  const Listing before = List(dir_.path());
  const host::test::ToolRun run =
      host::test::RunTool(RenderArgs(dir_ / c.out, kEdgeBbox, "96x64", c.options));
  EXPECT_EQ(run.exitCode, 7) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(List(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOutput, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sidecar that cannot go in place fails the run after every pixel is
// written: the status says so, and the earlier output stays whole.
TEST(FinishingOutput, FailureThereIsNoSuccess) {
  host::test::TempDir dir;
  Put(dir / "old.png", "the user's old.png");
  fs::create_directory(dir / "old.pgw");
  const Listing before = List(dir.path());
  const host::test::ToolRun run =
      host::test::RunTool(RenderArgs(dir / "old.png", kFullBbox, "64x48", {"--zoom", "14"}));
  EXPECT_EQ(run.exitCode, 7) << run.err;
  EXPECT_NE(run.err.find("old.pgw"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
  EXPECT_EQ(List(dir.path()), before);
}

// An output named through a symbolic link replaces the file it points to,
// as GDAL writes through a link, and the link stays a link.
TEST(FinishingOutput, ThroughASymbolicLinkKeepsTheLink) {
  host::test::TempDir dir;
  fs::create_directory(dir / "maps");
  Put(dir / "maps" / "real.png", "the user's real.png");
  fs::create_symlink("maps/real.png", dir / "link.png");
  const host::test::ToolRun run =
      host::test::RunTool(RenderArgs(dir / "link.png", kFullBbox, "64x48", {"--zoom", "14"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  const Listing maps = List(dir / "maps");
  ASSERT_EQ(maps.size(), 1u) << "nothing else beside the file";
  EXPECT_EQ(maps.at("real.png").substr(1, 3), "PNG");
}

// The first strip is in the file under its temporary name, the next waits
// for its tiles: then the signal comes.
struct InterruptCase {
  const char* name;
  int signal;
  int exitCode;
  const char* out;
};

const InterruptCase kInterruptCases[] = {
    {"sigint_geotiff", SIGINT, 130, "old.tif"},
    {"sigterm_geotiff", SIGTERM, 143, "old.tif"},
    // A PNG of this size goes through a GeoTIFF stage on disk.
    {"sigint_png", SIGINT, 130, "old.png"},
};

class Interrupted : public ::testing::TestWithParam<InterruptCase> {
 protected:
  host::test::TempDir dir_;
};

TEST_P(Interrupted, RemovesWhatItWroteAndLeavesTheOldFile) {
  const InterruptCase& c = GetParam();
  PutEarlierOutput(dir_.path(), c.out);
  const Listing before = List(dir_.path());
  // Every tile takes two seconds, all of a strip's at once; one strip at a
  // time.
  host::test::TileServer server;
  server.Inject(host::test::Fault::Slow);
  std::vector<std::string> argv = {VELKOR_RENDER_EXE};
  const std::vector<std::string> args =
      RenderArgs(dir_ / c.out, kFullBbox, "1024x768",
                 {"--zoom", "14", "--max-memory", "4", "--threads", "1", "-q", "--source", "http",
                  "--connect-to", server.Address(), "--jobs", "64"});
  argv.insert(argv.end(), args.begin(), args.end());
  int outFd = -1, errFd = -1;
  const pid_t pid = host::test::SpawnProgram(argv, outFd, errFd);
  ASSERT_GT(pid, 0);
  const auto start = std::chrono::steady_clock::now();
  // The first strip is written: a file appeared or changed.
  bool begun = false;
  while (!(begun = List(dir_.path()) != before) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, c.signal);
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  close(errFd);
  close(outFd);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(begun) << "no strip was written within 30 s";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
  EXPECT_EQ(err, "velkor-render: interrupted: " + (dir_ / c.out).string() +
                     " was not written (what was there is as it was)\n");
  EXPECT_EQ(List(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Interrupted, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A small tmpfs of the test's own, mounted for it (which needs root) and
// gone with it.
struct FullDiskCase {
  const char* name;
  const char* out;
  std::vector<std::string> options;
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {
 protected:
  void SetUp() override {
    fs::create_directory(small_);
    if (mount("tmpfs", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(small_.c_str(), MNT_DETACH);
  }

  host::test::TempDir dir_;
  const fs::path small_ = dir_ / "small";
  bool mounted_ = false;
};

TEST_P(FullDisk, SaysSoAndLeavesWhatWasThere) {
  const std::string name = GetParam().out;
  PutEarlierOutput(small_, name);
  const Listing before = List(small_);
  std::vector<std::string> options = {"--zoom", "15"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  const host::test::ToolRun run =
      host::test::RunTool(RenderArgs(small_ / name, kFullBbox, "2048x1536", options));
  EXPECT_EQ(run.exitCode, 7) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(List(small_), before);
}

// The GeoTIFF's own tiles appended with libtiff; one that GDAL lays out and
// compresses (LZW); a PNG and a JPEG, which GDAL copies out of a stage at
// the end.
const FullDiskCase kFullDiskCases[] = {
    {"geotiff", "old.tif", {}},
    {"geotiff_through_gdal", "old.tif", {"--co", "COMPRESS=LZW"}},
    {"png", "old.png", {}},
    {"jpeg", "old.jpg", {}},
};

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::render::test
