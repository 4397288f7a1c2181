#pragma once

#include "plugin/plugin_state.h"

namespace velkor {

// The library's one dispatcher, built before every other static object of
// the library and destroyed after them.
extern PluginState pluginState;

}  // namespace velkor
