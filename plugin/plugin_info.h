#pragma once

#include "plugin/velkor_data.h"

namespace velkor {

// The descriptor: one writable record, filled in by the compiler. Every call
// puts back any of the ten values a host changed and returns the same address.
const PluginInfo* PluginInfoRecord() noexcept;

}  // namespace velkor
