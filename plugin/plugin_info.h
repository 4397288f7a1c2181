#pragma once

#include "plugin/velkor_data.h"

namespace velkor {

// The descriptor: one record, filled in by the compiler, the same on every call.
const PluginInfo* PluginInfoRecord() noexcept;

}  // namespace velkor
