// The shared table of boundary cases, against the shipped library opened by
// path. The Windows host runs the same table under Wine.
#include <gtest/gtest.h>

#include "boundary_cases.h"
#include "fake_host.h"
#include "loaded_plugin.h"

namespace velkor::testing {
namespace {

const LoadedPlugin& Plugin() {
  static const LoadedPlugin plugin;
  return plugin;
}

class BoundaryCases : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryCases, AsTheHostMeetsThem) {
  ASSERT_EQ(Plugin().error(), "");
  RunBoundaryCase(Plugin(), GetParam());
  EXPECT_EQ(FakeHost::ForeignUserData(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BoundaryCases,
                         ::testing::ValuesIn(kBoundaryCases, kBoundaryCases + kBoundaryCaseCount),
                         [](const auto& info) { return BoundaryCaseName(info.param); });

TEST(BoundaryDescriptor, WrittenByTheHostComesBackAtTheNextCall) {
  ASSERT_EQ(Plugin().error(), "");
  RunDescriptorWrittenByTheHost(Plugin());
}

}  // namespace
}  // namespace velkor::testing
