#pragma once

#include <string>

#include "host_common/plugin_library.h"

namespace velkor::testing {

// The library this build produced, opened by path the way a host opens it,
// with its five exports resolved. Tests through it see the boundary alone.
class LoadedPlugin : public host::PluginLibrary {
 public:
  explicit LoadedPlugin(const std::string& path = BuiltPluginPath()) : PluginLibrary(path) {}

  static std::string BuiltPluginPath();
};

}  // namespace velkor::testing
