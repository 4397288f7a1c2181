// --version: the tool's own version and the names the plug-in gives itself.
#pragma once

#include <cstdio>
#include <string>

#include "plugin/velkor_data.h"

namespace velkor::render {

void PrintVersion(const std::string& pluginPath, const PluginInfo& info, std::FILE* out);

}  // namespace velkor::render
