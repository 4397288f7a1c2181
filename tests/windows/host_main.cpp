// The test host: loads the plug-in as the viewer does, runs the scenarios,
// then unloads it, so that the library's static destruction runs inside the
// test too.
//
//   velkor_host_test LIBRARY OUTPUT_DIR [REFERENCE_DIR] [gtest flags]
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "host_setup.h"
#include "host_common/plugin_library.h"

namespace velkor::host {

HostSetup& Setup() {
  static HostSetup setup;
  return setup;
}

}  // namespace velkor::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s LIBRARY OUTPUT_DIR [REFERENCE_DIR]\n", argv[0]);
    return 2;
  }
  velkor::host::PluginLibrary plugin(argv[1]);
  if (!plugin.error().empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], plugin.error().c_str());
    return 1;
  }
  std::error_code ignored;
  std::filesystem::create_directories(argv[2], ignored);

  velkor::host::HostSetup& setup = velkor::host::Setup();
  setup.plugin = &plugin;
  setup.outputDir = argv[2];
  setup.referenceDir = argc > 3 ? argv[3] : "";

  const int result = RUN_ALL_TESTS();
  setup.plugin = nullptr;
  if (!plugin.Unload()) {
    std::fprintf(stderr, "unloading %s failed\n", argv[1]);
    return 1;
  }
  return result;
}
