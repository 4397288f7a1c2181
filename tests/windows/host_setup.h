#pragma once

#include <string>

#include "host_common/plugin_library.h"

namespace velkor::host {

// What the test program was started with: the loaded plug-in, where to write
// the composed images and URL lists, and where another build of the same
// scenarios left its own (empty: write only, compare nothing).
struct HostSetup {
  PluginLibrary* plugin = nullptr;
  std::string outputDir;
  std::string referenceDir;
};

HostSetup& Setup();

}  // namespace velkor::host
