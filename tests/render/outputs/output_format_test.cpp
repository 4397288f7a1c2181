// The creation options each output gets: the compression runs on as many
// threads as the tool was given (--threads 1 is one core for the whole run),
// and a user's NUM_THREADS, in any case, wins over that. A GeoTIFF is
// deflated by the strips themselves only where the options ask for nothing
// but the tool's own layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/outputs/output_format.h"
#include "render/outputs/raster_output.h"

namespace velkor::render::test {
namespace {

struct ThreadsCase {
  const char* driver;
  int threads;
  std::vector<std::string> user;
  const char* expected;  // the NUM_THREADS option among the creation options
};

class CompressionThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(CompressionThreads, FollowTheToolsThreadsUnlessTheUserSetsThem) {
  InitGdal();
  const ThreadsCase& c = GetParam();
  OutputFormat format;
  std::string error;
  ASSERT_TRUE(ResolveOutputFormat(c.driver, c.user, c.threads, format, error)) << error;
  std::vector<std::string> numThreads;
  for (const std::string& option : format.creationOptions) {
    if (option.size() > 11 &&
        (option.rfind("NUM_THREADS", 0) == 0 || option.rfind("num_threads", 0) == 0)) {
      numThreads.push_back(option);
    }
  }
  EXPECT_EQ(numThreads, std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CompressionThreads,
    ::testing::Values(ThreadsCase{"GTiff", 0, {}, "NUM_THREADS=ALL_CPUS"},
                      ThreadsCase{"GTiff", 1, {}, "NUM_THREADS=1"},
                      ThreadsCase{"GTiff", 6, {}, "NUM_THREADS=6"},
                      ThreadsCase{"GTiff", 1, {"NUM_THREADS=ALL_CPUS"}, "NUM_THREADS=ALL_CPUS"},
                      ThreadsCase{"GTiff", 4, {"num_threads=2"}, "num_threads=2"},
                      ThreadsCase{"COG", 1, {}, "NUM_THREADS=1"}));

struct LayoutCase {
  const char* driver;
  std::vector<std::string> user;
  int level;  // tileDeflateLevel: 0 where GDAL must lay out the pixels
};

class TileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TileLayout, StripsDeflateOnlyTheToolsOwnLayout) {
  InitGdal();
  const LayoutCase& c = GetParam();
  OutputFormat format;
  std::string error;
  ASSERT_TRUE(ResolveOutputFormat(c.driver, c.user, 0, format, error)) << error;
  EXPECT_EQ(format.tileDeflateLevel, c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Options, TileLayout,
    ::testing::Values(
        LayoutCase{"GTiff", {}, 6}, LayoutCase{"GTiff", {"ZLEVEL=9"}, 9},
        LayoutCase{"GTiff", {"zlevel=1", "bigtiff=YES", "NUM_THREADS=2"}, 1},
        LayoutCase{"GTiff", {"BLOCKXSIZE=256", "INTERLEAVE=PIXEL"}, 6},
        LayoutCase{"GTiff", {"PREDICTOR=2"}, 0}, LayoutCase{"GTiff", {"BLOCKYSIZE=512"}, 0},
        LayoutCase{"GTiff", {"COMPRESS=LZW"}, 0}, LayoutCase{"GTiff", {"TILED=NO"}, 0},
        LayoutCase{"GTiff", {"ZLEVEL=0"}, 0}, LayoutCase{"GTiff", {"ZLEVEL=x"}, 0},
        LayoutCase{"GTiff", {"INTERLEAVE=BAND"}, 0},
        LayoutCase{"GTiff", {"PHOTOMETRIC=MINISBLACK"}, 0}, LayoutCase{"COG", {}, 0}));

struct PngLevelCase {
  const char* driver;
  std::vector<std::string> user;
  int level;  // pngDeflateLevel: 0 where GDAL's driver writes the file
};

class PngLevel : public ::testing::TestWithParam<PngLevelCase> {};

TEST_P(PngLevel, TheToolsEncoderTakesOnlyZlevel) {
  InitGdal();
  const PngLevelCase& c = GetParam();
  OutputFormat format;
  std::string error;
  ASSERT_TRUE(ResolveOutputFormat(c.driver, c.user, 0, format, error)) << error;
  EXPECT_EQ(format.pngDeflateLevel, c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Options, PngLevel,
    ::testing::Values(PngLevelCase{"PNG", {}, 6}, PngLevelCase{"PNG", {"ZLEVEL=1"}, 1},
                      PngLevelCase{"PNG", {"zlevel=9"}, 9},
                      PngLevelCase{"PNG", {"ZLEVEL=2", "ZLEVEL=8"}, 8},
                      // GDAL's own answer to what it does not take, as before.
                      PngLevelCase{"PNG", {"ZLEVEL=0"}, 0}, PngLevelCase{"PNG", {"ZLEVEL=10"}, 0},
                      PngLevelCase{"PNG", {"ZLEVEL=x"}, 0},
                      PngLevelCase{"PNG", {"WORLDFILE=YES"}, 0},
                      PngLevelCase{"PNG", {"TITLE=a map"}, 0}, PngLevelCase{"GTiff", {}, 0},
                      PngLevelCase{"JPEG", {"ZLEVEL=6"}, 0}));

}  // namespace
}  // namespace velkor::render::test
