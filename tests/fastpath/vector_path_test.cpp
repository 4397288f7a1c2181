// The switch between the pixel loop's vector paths (grid/vector_path.h):
// what the machine runs, what a test may force, and that both parts of the
// loop follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "grid/vector_path.h"
#include "grid/velkor_coord_transform.h"
#include "layers/bilinear_row_sampler.h"
#include "layers/tile_block.h"
#include "support/forced_path.h"

namespace velkor::testing {
namespace {

TEST(VectorPathSwitch, ForcesEitherPathThatRunsAndGivesTheChoiceBack) {
  const bool avx2 = Avx2PathRuns();
  const VectorPath own = avx2 ? VectorPath::Avx2 : VectorPath::Sse2;
  EXPECT_EQ(ActiveVectorPath(), own);

  ASSERT_TRUE(ForceVectorPath(VectorPath::Sse2));
  EXPECT_EQ(ActiveVectorPath(), VectorPath::Sse2);
  // Where AVX2 cannot run, forcing it is refused and SSE2 stays in force.
  EXPECT_EQ(ForceVectorPath(VectorPath::Avx2), avx2);
  EXPECT_EQ(ActiveVectorPath(), own);

  UnforceVectorPath();
  EXPECT_EQ(ActiveVectorPath(), own);
}

// Against the compiler's own reading of the processor, which also asks the
// system whether it saves the AVX registers.
TEST(VectorPathSwitch, AvxTwoRunsWhereTheProcessorAndTheSystemSupportIt) {
#if defined(VELKOR_HAVE_AVX2_PATH)
  __builtin_cpu_init();
  EXPECT_EQ(Avx2PathRuns(), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(Avx2PathRuns()) << "a build without the AVX2 path";
#endif
}

class VectorPathReach : public ::testing::TestWithParam<VectorPath> {};

// The provider's rows come in runs of the length of the path in force.
TEST_P(VectorPathReach, TheProjectionTakesThePathInForce) {
  const ForcedVectorPath path(GetParam());
  if (!path.runs()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
  class LongestRun : public PixelRowSink {
   public:
    void OnRun(std::size_t, std::size_t, std::size_t count, const double*, const double*) override {
      longest = std::max(longest, count);
    }
    std::size_t longest = 0;
  } sink;
  const std::vector<double> longitudes(300, 14.5), latitudes(2, 50.0);
  VelkorCoordTransform(LayerKind::Sat)
      .GeoToPixelRows(longitudes.data(), longitudes.size(), latitudes.data(), latitudes.size(), 15,
                      sink);
  EXPECT_EQ(sink.longest, GetParam() == VectorPath::Avx2 ? VelkorCoordTransform::kQuadRunColumns
                                                         : VelkorCoordTransform::kRunColumns);
}

// A sampler takes the path in force when it is made, and keeps it.
TEST_P(VectorPathReach, TheSamplerTakesThePathInForceWhenItIsMade) {
  std::vector<std::uint8_t> tile(16 * 16 * 3, 7), pixels(3);
  ImageBuffer record{tile.data(), static_cast<std::uint32_t>(tile.size()), 16, 16, 3, 0};
  const TileBlock block(&record, TileKey{0, 0, 1}, 1, 1, 16, 16);
  std::optional<BilinearRowSampler> sampler;
  {
    const ForcedVectorPath path(GetParam());
    if (!path.runs()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
    sampler.emplace(block, pixels.data(), 1);
  }
  EXPECT_EQ(sampler->FourAtATime(), GetParam() == VectorPath::Avx2);
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorPathReach, ::testing::ValuesIn(kVectorPaths),
                         [](const ::testing::TestParamInfo<VectorPath>& info) {
                           return VectorPathName(info.param);
                         });

}  // namespace
}  // namespace velkor::testing
