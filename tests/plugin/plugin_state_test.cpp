#include "plugin/plugin_state.h"

#include <gtest/gtest.h>

TEST(PluginStateTest, NullRequestIsMinusTwo) {
  velkor::PluginState state;
  EXPECT_EQ(state.Request(nullptr, nullptr), -2);
}
