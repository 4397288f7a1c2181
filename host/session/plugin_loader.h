// The plug-in the tool runs: the one the user names, or the one built beside
// the tool. Loading itself is the shared host loader's.
#pragma once

#include <string>

#include "host_common/plugin_library.h"

namespace velkor::host {

using host::PluginLibrary;

// Loads path into plugin. A bare file name means that file in the current
// folder, not a search of the library path. false with one line in error.
bool LoadPlugin(const std::string& path, PluginLibrary& plugin, std::string& error);

// The plug-in built beside the running executable.
std::string DefaultPluginPath();

}  // namespace velkor::host
