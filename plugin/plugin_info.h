#pragma once

#include "plugin/velkor_data.h"

namespace velkor {

// Stores the descriptor's ten values into the static record and returns it.
const PluginInfo* FillPluginInfo();

}  // namespace velkor
